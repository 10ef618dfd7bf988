// md2man: turns one of our Markdown manuals (docs/*.md) into a manual page
// for man(1), so that the Markdown stays the one source of both.
//
//   md2man NAME SECTION VERSION IN.md OUT.SECTION
//
// It knows what the manuals use, no more: headings (# is the title, ## a
// section, ### a subsection), paragraphs, code blocks (indented by four
// blanks or fenced by ```), lists ("- "), definition lists (a term line, then
// lines starting with ": " and lines indented by two blanks), tables
// ("| a | b |" with a "| --- |" rule under the head, set by tbl), and in the
// text `code` (which may break after a '/'), **bold**, *emphasis* and
// [links](target), of which the text is kept.  The output does not depend on the time or the machine: the date in
// the title line is left empty and the version names the release.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Text as roff reads it: a backslash escaped, a line never starting with a
// control character.
std::string Escape(const std::string& s, bool code) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\e";
    else if (c == '-' && code) out += "\\-";
    else out += c;
  }
  return out;
}

std::string SafeLine(const std::string& s) {
  if (!s.empty() && (s[0] == '.' || s[0] == '\'')) return "\\&" + s;
  return s;
}

// Inline markup: `code` bold, **bold**, *emphasis* italic, [text](target)
// as its text.
std::string Inline(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '`') {
      size_t end = s.find('`', i + 1);
      if (end != std::string::npos) {
        // A long path may break after a '/' (\: is a break point that
        // adds no hyphen), so that a narrow table column can hold it.
        std::string code;
        for (char c : Escape(s.substr(i + 1, end - i - 1), true)) code += c == '/' ? std::string("/\\:") : std::string(1, c);
        out += "\\fB" + code + "\\fR";
        i = end + 1;
        continue;
      }
    }
    if (s.compare(i, 2, "**") == 0) {
      size_t end = s.find("**", i + 2);
      if (end != std::string::npos) {
        out += "\\fB" + Inline(s.substr(i + 2, end - i - 2)) + "\\fR";
        i = end + 2;
        continue;
      }
    }
    if (s[i] == '*' && i + 1 < s.size() && s[i + 1] != ' ') {
      size_t end = s.find('*', i + 1);
      if (end != std::string::npos && end > i + 1) {
        out += "\\fI" + Inline(s.substr(i + 1, end - i - 1)) + "\\fR";
        i = end + 1;
        continue;
      }
    }
    if (s[i] == '[') {
      size_t close = s.find("](", i);
      size_t end = close == std::string::npos ? close : s.find(')', close);
      if (end != std::string::npos && s.find('\n', i) > end) {
        out += Inline(s.substr(i + 1, close - i - 1));
        i = end + 1;
        continue;
      }
    }
    out += Escape(std::string(1, s[i]), false);
    ++i;
  }
  return out;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string t = Trim(row);
  if (!t.empty() && t[0] == '|') t.erase(0, 1);
  if (!t.empty() && t.back() == '|') t.pop_back();
  std::string cell;
  bool inCode = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '`') inCode = !inCode;
    if (c == '\\' && i + 1 < t.size() && t[i + 1] == '|') {
      cell += '|';  // an escaped bar belongs to the cell
      ++i;
    } else if (c == '|' && !inCode) {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.push_back(Trim(cell));
  return cells;
}

bool IsRule(const std::string& row) {
  for (char c : row)
    if (c != '|' && c != '-' && c != ':' && c != ' ') return false;
  return row.find('-') != std::string::npos;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: md2man NAME SECTION VERSION IN.md OUT\n");
    return 2;
  }
  const std::string name = argv[1], section = argv[2], version = argv[3];
  std::ifstream in(argv[4]);
  if (!in) {
    fprintf(stderr, "md2man: cannot read %s\n", argv[4]);
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::ostringstream out;
  bool tables = false;
  for (const std::string& l : lines) tables |= StartsWith(Trim(l), "|") && IsRule(Trim(l));
  if (tables) out << "'\\\" t\n";
  out << ".\\\" Made from " << name << ".md by md2man; edit the Markdown.\n";
  out << ".TH " << Upper(name) << " " << section << " \"\" \"" << name << " " << version << "\" \"Kelpak\"\n";

  std::string paragraph;
  auto flush = [&] {
    if (!paragraph.empty()) out << ".PP\n" << SafeLine(Inline(paragraph)) << "\n";
    paragraph.clear();
  };
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& line = lines[i];
    const std::string t = Trim(line);
    if (t.empty()) {
      flush();
      ++i;
    } else if (StartsWith(line, "# ")) {
      flush();
      // "# name(1)" names the page only; "# name: what it is" gives the NAME.
      std::string title = line.substr(2);
      size_t colon = title.find(": ");
      if (colon != std::string::npos)
        out << ".SH NAME\n" << Escape(title.substr(0, colon), false) << " \\- " << Inline(title.substr(colon + 2)) << "\n";
      ++i;
    } else if (StartsWith(line, "### ")) {
      flush();
      out << ".SS " << Inline(line.substr(4)) << "\n";
      ++i;
    } else if (StartsWith(line, "## ")) {
      flush();
      out << ".SH " << Upper(Inline(line.substr(3))) << "\n";
      ++i;
    } else if (StartsWith(line, "```")) {
      flush();
      out << ".PP\n.RS 4\n.nf\n";
      for (++i; i < lines.size() && !StartsWith(lines[i], "```"); ++i) out << SafeLine(Escape(lines[i], true)) << "\n";
      out << ".fi\n.RE\n";
      ++i;
    } else if (StartsWith(line, "    ") && paragraph.empty()) {
      out << ".PP\n.RS 4\n.nf\n";
      // Blank lines inside the block belong to it when more of it follows.
      for (; i < lines.size(); ++i) {
        if (StartsWith(lines[i], "    ")) {
          out << SafeLine(Escape(lines[i].substr(4), true)) << "\n";
        } else if (Trim(lines[i]).empty() && i + 1 < lines.size() && StartsWith(lines[i + 1], "    ")) {
          out << "\n";
        } else {
          break;
        }
      }
      out << ".fi\n.RE\n";
    } else if (t[0] == '|' && i + 1 < lines.size() && IsRule(Trim(lines[i + 1]))) {
      flush();
      std::vector<std::string> head = Cells(line);
      // Cells are set flush left and without hyphens: a narrow column then
      // breaks between words (or after a path's '/') instead of stretching
      // blanks or splitting words, and troff has no line it cannot adjust.
      out << ".ad l\n.nh\n.TS\ntab(\x1f) box;\n";
      for (size_t c = 0; c < head.size(); ++c) out << (c ? " " : "") << "lb";
      out << "\n";
      // Every column may wrap: the widths are shared out by tbl.
      for (size_t c = 0; c < head.size(); ++c) out << (c ? " " : "") << "lx";
      out << ".\n";
      auto row = [&](const std::vector<std::string>& cells) {
        for (size_t c = 0; c < head.size(); ++c) {
          if (c) out << "\x1f";
          out << "T{\n" << SafeLine(Inline(c < cells.size() ? cells[c] : "")) << "\nT}";
        }
        out << "\n";
      };
      row(head);
      out << "_\n";
      for (i += 2; i < lines.size() && StartsWith(Trim(lines[i]), "|"); ++i) row(Cells(lines[i]));
      out << ".TE\n.ad\n.hy\n";
    } else if (StartsWith(line, "- ")) {
      flush();
      std::string item = line.substr(2);
      for (++i; i < lines.size() && StartsWith(lines[i], "  ") && !Trim(lines[i]).empty(); ++i) item += " " + Trim(lines[i]);
      out << ".IP \\(bu 2\n" << SafeLine(Inline(item)) << "\n";
    } else if (paragraph.empty() && i + 1 < lines.size() && StartsWith(lines[i + 1], ": ")) {
      // A definition: the term, then its text up to the next term or the
      // end of the indented lines.
      out << ".TP\n" << SafeLine(Inline(line)) << "\n";
      std::string text = lines[++i].substr(2);
      for (++i; i < lines.size(); ++i) {
        if (StartsWith(lines[i], "  ") && !Trim(lines[i]).empty()) {
          if (StartsWith(lines[i], "      ") && text.empty()) break;
          text += (text.empty() ? "" : " ") + Trim(lines[i]);
        } else if (Trim(lines[i]).empty() && i + 1 < lines.size() && StartsWith(lines[i + 1], "  ") &&
                   !StartsWith(lines[i + 1], "    ")) {
          out << SafeLine(Inline(text)) << "\n.IP\n";
          text.clear();
        } else {
          break;
        }
      }
      out << SafeLine(Inline(text)) << "\n";
    } else {
      paragraph += (paragraph.empty() ? "" : " ") + t;
      ++i;
    }
  }
  flush();

  std::ofstream file(argv[5], std::ios::binary);
  file << out.str();
  if (!file.flush()) {
    fprintf(stderr, "md2man: cannot write %s\n", argv[5]);
    return 1;
  }
  return 0;
}
