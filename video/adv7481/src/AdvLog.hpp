// The plug-in's log: "adv748x:" and the text, operation code 8, severity 6;
// and the mark of what the plug-in exports (the rest of it stays hidden).
#pragma once

#define ADV_EXPORT extern "C" __attribute__((visibility("default")))

void advLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
