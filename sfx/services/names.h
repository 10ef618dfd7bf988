// Names of files, as the output, the driver and the volume naming use them:
// single-byte system texts of at most 259 characters in buffers of
// kPathSize, with '\' or '/' as separators.
#pragma once

int PathExists(const char* name);
const char* NamePart(const char* path);  // after the last separator or drive prefix
// Replaces the extension of path (after its last '.') with ext, or appends
// "." and ext; cuts what does not fit in kPathSize.
void SetExtension(char* path, const char* ext);
int CompareNamesNoCase(const char* a, const char* b);  // 0 equal, -1 a lower, 1 a higher
char UpperOemChar(char c);
