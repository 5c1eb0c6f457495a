/*
 * Prints through vfprintf; a quiet value returns before the format or its arguments are read.
 */
#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>

void Diagnostics::say(Channel channel, const char* format, ...) const {
    if (!speaks_) return;
    FILE* f = channel == Channel::OUT ? stdout : stderr;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fflush(f);
}
