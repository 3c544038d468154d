// SHA-256 through libgcrypt. See sha256.h.

#include "sha256.h"

#include <cctype>
#include <mutex>

#include "hexfmt.h"

#include <gcrypt.h>

std::string Sha256Hex(const std::string &Bytes)
{
    // The library wants its version check once before its first use; only
    // hashing is asked of it, so no secure memory is set up.
    static std::once_flag Once;
    std::call_once(Once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
    unsigned char Digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, Digest, Bytes.data(), Bytes.size());
    // In lower case, as sha256sum prints it.
    std::string Hex;
    for (const unsigned char B : Digest)
        Hex += HexByte(B);
    for (char &C : Hex)
        C = char(std::tolower(static_cast<unsigned char>(C)));
    return Hex;
}
