// The page heap between RAMBase and RAMEND, temporary memory, and the MEMORY report.
// Blocks are whole 256-byte pages taken from the top down and recorded in a two-bit
// map; the variable table grows up from RAMBase.
#pragma once

#include <cstdint>

constexpr int PAGESIZE = 256;
constexpr int PAGESBITS = 2;
constexpr int MAXPAGES = 2048;            // the map covers up to 512 KB of heap
constexpr int MAXTEMPSTRINGS = 64;

extern unsigned char *RAMBase;            // start of the heap (after a display frame buffer)
extern unsigned char *RAMEND;             // end of the main RAM block
extern unsigned char *vartbl;             // the variable table, at RAMBase
extern unsigned char *VarTableTop;        // heap blocks start above this page
extern uint32_t mmap[MAXPAGES * PAGESBITS / 32];
extern unsigned char *StrTmp[MAXTEMPSTRINGS];
extern unsigned char StrTmpLocalIndex[MAXTEMPSTRINGS];
extern int StrTmpIndex;
extern int TempMemoryIsChanged;

void InitHeap(void);
void *GetMemory(int size);
void FreeMemory(void *addr);
void m_alloc(int size);
void *GetTempMemory(int size);
unsigned char *GetTempStrMemory(void);
void ClearTempMemory(void);
void ClearSpecificTempMemory(void *addr);
int UsedHeap(void);
int FreeSpaceOnHeap(void);

// Statement, function and operator handlers.
void cmd_memory(void);
