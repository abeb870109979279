#include <contentwatch/CGMcdRuleEvent.hpp>

CZyClassID const CGMcdRuleEvent::sClassID("CGMcdRuleEvent");
