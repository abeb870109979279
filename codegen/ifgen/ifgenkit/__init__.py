"""The modules of the service-interface generator."""

import os
import sys

# The description-file helpers every generator shares.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common"))
