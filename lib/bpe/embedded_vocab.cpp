// The packed o200k_base vocabulary, placed in the program image by the assembler: no file
// is read at run time, and the compiler never sees megabytes of array initialisers.
#include "bpe/embedded_vocab.hpp"

#include "o200k_base_blob.h"

// The digest ties this object to the packed bytes (see tools/pack_vocab.cpp).
extern "C" const unsigned long long bpe_o200k_blob_digest = BPE_O200K_BLOB_DIGEST;

__asm__(
    ".pushsection .rodata.bpe_o200k, \"a\", @progbits\n"
    ".balign 64\n"
    ".type bpe_o200k_blob, @object\n"
    "bpe_o200k_blob:\n"
    ".incbin \"" BPE_O200K_BLOB_PATH "\"\n"
    ".size bpe_o200k_blob, . - bpe_o200k_blob\n"
    ".popsection\n");

extern "C" const unsigned char bpe_o200k_blob[];

namespace bpe {

std::span<const unsigned char> embedded_o200k_vocab() { return {bpe_o200k_blob, BPE_O200K_BLOB_SIZE}; }

}  // namespace bpe
