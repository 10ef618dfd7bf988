// Dates and times in the locale's own formats, without the C library's
// strftime: in the static module strftime brings in the whole of printf
// (and, on aarch64, 128-bit float arithmetic), a third of the module.
#pragma once
#include <time.h>

// Formats t by format as strftime does for the conversions that the date
// and time formats of locales use: %a %A %b %h %B %C %d %e %D %F %H %I %j
// %k %l %m %M %n %p %P %r %R %S %t %T %u %w %x %X %y %Y %%, with the
// flags '-' (no padding), '_' (blanks) and '0' (zeros); the modifiers E and
// O are accepted and give the plain form.  Any other conversion is copied
// as it stands.  Names and the %r, %x and %X formats come from
// nl_langinfo.  Returns the length written to out (at most size - 1, always
// terminated; a result that does not fit is cut).
int FormatTime(const char* format, const struct tm* t, char* out, int size);
