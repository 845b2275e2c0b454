// Sha256.h - the SHA-256 digest of a file, for the records a table set and a
// report keep of what they were made from and with.
//
// The platform's own cryptography library computes it: OpenSSL's libcrypto
// on Linux, the Windows CNG (bcrypt) on Windows.
#pragma once

#include <filesystem>
#include <string>

namespace probe {

// Whether reading a file for its digest stops at Ctrl-C (throwing Interrupted, Interrupts.h), or
// reads on: a step that must be finished once begun, such as a recovery's last check, reads on.
enum class HashStops { OnInterrupt, Never };

// The digest of the file's bytes as 64 lower-case hex digits. Throws
// std::runtime_error naming the file if it cannot be read.
std::string Sha256OfFile(const std::filesystem::path& path, HashStops stops = HashStops::OnInterrupt);

// The digest of `bytes` as 64 lower-case hex digits.
std::string Sha256OfBytes(const std::string& bytes);

}  // namespace probe
