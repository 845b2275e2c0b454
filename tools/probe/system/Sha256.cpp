/*
 * Computes SHA-256 digests through the platform's library, either of a whole file or of bytes
 * already in memory. Both public functions build one Hasher on the stack, feed it through Add and
 * take the text from HexDigest, so they differ only in where the bytes come from. A Hasher serves
 * a single message: HexDigest finishes the hash state, so it has to come after the last Add. Files
 * are read in chunks, which keeps memory use constant whatever their size and gives points between
 * reads at which Ctrl-C can stop the work.
 */
#include "tools/probe/system/Sha256.h"

#include <array>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Interrupts.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace probe {

namespace {

using Digest = std::array<unsigned char, 32>;

// Feeds chunks of bytes to the platform's SHA-256 and hands back the digest.
class Hasher {
public:
    Hasher() {
#ifdef _WIN32
        if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
            BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0)
            throw std::runtime_error("SHA-256 is not available from the system");
#else
        context_ = EVP_MD_CTX_new();
        if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available from libcrypto");
#endif
    }
    ~Hasher() {
#ifdef _WIN32
        if (hash_ != nullptr) BCryptDestroyHash(hash_);
        if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
#else
        EVP_MD_CTX_free(context_);
#endif
    }
    // The object owns raw library handles; a copy would release the same ones twice.
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Add(const char* bytes, std::size_t count) {
#ifdef _WIN32
        BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes)), static_cast<ULONG>(count), 0);
#else
        EVP_DigestUpdate(context_, bytes, count);
#endif
    }

    std::string HexDigest() {
        Digest digest{};
#ifdef _WIN32
        BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0);
#else
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, digest.data(), &length);
#endif
        static const char hex[] = "0123456789abcdef";
        std::string text;
        for (unsigned char byte : digest) {
            // High four bits first: 0xA7 gives 'a' (0xA7 >> 4 is 10), then '7' (0xA7 & 15 is 7).
            text += hex[byte >> 4];
            text += hex[byte & 15];
        }
        return text;
    }

private:
#ifdef _WIN32
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
#else
    EVP_MD_CTX* context_ = nullptr;
#endif
};

}  // namespace

std::string Sha256OfFile(const std::filesystem::path& path, HashStops stops) {
    RequireInputFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot be opened to compute its SHA-256");
    Hasher hasher;
    std::vector<char> chunk(1 << 16);
    while (in) {
        if (stops == HashStops::OnInterrupt) StopIfInterrupted("the SHA-256 of " + path.string() + " was stopped");
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read normally falls short and fails the stream, yet gcount() still counts the
        // bytes it got, so they are hashed before the loop ends.
        hasher.Add(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    // End of file and a read error both end the loop; badbit marks the error, whose digest would
    // cover only part of the file.
    if (in.bad()) throw std::runtime_error(path.string() + ": read failed while computing its SHA-256");
    return hasher.HexDigest();
}

std::string Sha256OfBytes(const std::string& bytes) {
    Hasher hasher;
    hasher.Add(bytes.data(), bytes.size());
    return hasher.HexDigest();
}

}  // namespace probe
