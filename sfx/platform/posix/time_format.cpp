/*
 * Turns a struct tm into text by walking the format byte by byte, expanding each % conversion into
 * a padded number or a locale name from nl_langinfo. Every byte goes through one bounded writer,
 * so a long result is cut rather than overrun. Composite conversions such as %D, %x and %r are
 * expanded by running the same walker on a fixed or locale-supplied format, with a depth count
 * bounding the recursion. FormatTime sets up the writer and adds the terminator.
 */
#include "sfx/platform/posix/time_format.h"

#include <langinfo.h>

namespace {

struct Output {
  char* text;
  int size;
  int n;
};

void Put(Output* o, char c) {
  // The last byte stays free for FormatTime's terminator; once the buffer is full, later
  // characters are dropped and n stays at size - 1.
  if (o->n < o->size - 1) o->text[o->n++] = c;
}

void PutText(Output* o, const char* s) {
  while (s != nullptr && *s != 0) Put(o, *s++);
}

// value in at least width digits, padded with pad ('0', ' ', or 0 for none).
void PutNumber(Output* o, int value, int width, char pad) {
  char digits[12];
  int count = 0;
  // Negating in unsigned arithmetic gives the magnitude even for INT_MIN, where int negation would
  // overflow.
  unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
  do {
    digits[count++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) Put(o, '-');
  // The width counts digits only and the sign comes first: -5 at width 2 with '0' gives "-05", and
  // 7 with ' ' gives " 7".
  for (int i = count; pad != 0 && i < width; i++) Put(o, pad);
  while (count > 0) Put(o, digits[--count]);
}

const char* Item(nl_item item) { return nl_langinfo(item); }

void Format(Output* o, const char* format, const struct tm* t, int depth) {
  for (const char* p = format; *p != 0; p++) {
    if (*p != '%') {
      Put(o, *p);
      continue;
    }
    const char* start = p++;
    char flag = 0;
    // A flag replaces the conversion's own padding, so "%-d" on the 5th gives "5" and "%_m" in
    // March gives " 3".
    if (*p == '-' || *p == '_' || *p == '0') flag = *p++;
    if (*p == 'E' || *p == 'O') p++;
    // The padding of a number: its own, unless a flag says otherwise.
    auto number = [&](int value, int width, char pad) {
      PutNumber(o, value, width, flag == '-' ? 0 : flag == '_' ? ' ' : flag == '0' ? '0' : pad);
    };
    // A nested format: one level deep at most, as a locale's format that
    // named itself would otherwise never end.
    auto nested = [&](const char* inner) {
      // The top-level call runs at depth 0, so %x's locale format runs at 1 and a %D inside it at
      // 2; a conversion that would nest further prints nothing.
      if (depth < 2) Format(o, inner, t, depth + 1);
    };
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = t->tm_hour % 12 == 0 ? 12 : t->tm_hour % 12;
    switch (*p) {
      case '%': Put(o, '%'); break;
      case 'n': Put(o, '\n'); break;
      case 't': Put(o, '\t'); break;
      // The unsigned cast turns a negative field into a large value, so an out-of-range day or
      // month prints nothing.
      case 'a': if (unsigned(t->tm_wday) < 7) PutText(o, Item(ABDAY_1 + t->tm_wday)); break;
      case 'A': if (unsigned(t->tm_wday) < 7) PutText(o, Item(DAY_1 + t->tm_wday)); break;
      case 'b':
      case 'h': if (unsigned(t->tm_mon) < 12) PutText(o, Item(ABMON_1 + t->tm_mon)); break;
      case 'B': if (unsigned(t->tm_mon) < 12) PutText(o, Item(MON_1 + t->tm_mon)); break;
      case 'C': number((t->tm_year + 1900) / 100, 2, '0'); break;
      case 'y': number((t->tm_year + 1900) % 100, 2, '0'); break;
      case 'Y': number(t->tm_year + 1900, 1, '0'); break;
      case 'm': number(t->tm_mon + 1, 2, '0'); break;
      case 'd': number(t->tm_mday, 2, '0'); break;
      case 'e': number(t->tm_mday, 2, ' '); break;
      case 'j': number(t->tm_yday + 1, 3, '0'); break;
      case 'H': number(t->tm_hour, 2, '0'); break;
      case 'k': number(t->tm_hour, 2, ' '); break;
      case 'I': number(hour12, 2, '0'); break;
      case 'l': number(hour12, 2, ' '); break;
      case 'M': number(t->tm_min, 2, '0'); break;
      case 'S': number(t->tm_sec, 2, '0'); break;
      // Monday is 1 through Sunday as 7.
      case 'u': number(t->tm_wday == 0 ? 7 : t->tm_wday, 1, '0'); break;
      case 'w': number(t->tm_wday, 1, '0'); break;
      case 'p': PutText(o, Item(t->tm_hour < 12 ? AM_STR : PM_STR)); break;
      case 'P':
        for (const char* s = Item(t->tm_hour < 12 ? AM_STR : PM_STR); s != nullptr && *s != 0; s++)
          Put(o, *s >= 'A' && *s <= 'Z' ? char(*s + 32) : *s);
        break;
      case 'D': nested("%m/%d/%y"); break;
      case 'F': nested("%Y-%m-%d"); break;
      case 'R': nested("%H:%M"); break;
      case 'T': nested("%H:%M:%S"); break;
      case 'r': nested(Item(T_FMT_AMPM)); break;
      case 'x': nested(Item(D_FMT)); break;
      case 'X': nested(Item(T_FMT)); break;
      default:
        // Not one of ours: the text as it stands, up to the end of the
        // format if it ends there.
        for (const char* q = start; q <= p && *q != 0; q++) Put(o, *q);
        // A format ending in "%" or "%-" leaves p on the terminator; returning here keeps the
        // loop's p++ from stepping past it.
        if (*p == 0) return;
        break;
    }
  }
}

}  // namespace

int FormatTime(const char* format, const struct tm* t, char* out, int size) {
  // Nothing is written when size is 0 or less, not even a terminator.
  if (size <= 0) return 0;
  Output o = {out, size, 0};
  Format(&o, format, t, 0);
  out[o.n] = 0;
  return o.n;
}
