// The network built into the binary: the assembler copies the file named by
// the build (OSKEL_NNUE_FILE) between two symbols.
#ifndef OSKEL_NNUE_FILE
#error "the build names the network file to embed in OSKEL_NNUE_FILE"
#endif

#ifdef _WIN32
#define NNUE_SECTION ".section .rdata,\"dr\"\n"
#else
#define NNUE_SECTION ".section .rodata\n"
#endif

asm(NNUE_SECTION
    ".balign 64\n"
    ".globl oskel_nnue_begin\n"
    "oskel_nnue_begin:\n"
    ".incbin \"" OSKEL_NNUE_FILE
    "\"\n"
    ".globl oskel_nnue_end\n"
    "oskel_nnue_end:\n"
    ".byte 0\n"
    ".text\n");
