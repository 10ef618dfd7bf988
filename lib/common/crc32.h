// CRC-32, reflected, polynomial 0xEDB88320, without the complement inside:
// callers start from 0xFFFFFFFF and complement the result themselves.
#pragma once
#include <cstddef>
#include <cstdint>

extern uint32_t CRCTable[256];
void BuildCRCTable();  // fills CRCTable (and the tables of the fast update)
uint32_t CRC32Update(uint32_t crc, const void* data, size_t count);
