// The plug-in's log: "adv748x:" and the text, operation code 8, severity 6.
#pragma once

void advLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
