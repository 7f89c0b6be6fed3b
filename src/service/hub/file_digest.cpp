#include "service/hub/file_digest.h"

#include <sys/stat.h>

#include <memory>

#include <openssl/evp.h>

namespace {
// The chunk the file is read in.
constexpr std::size_t READ_CHUNK = 4096;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string lowerHex(const unsigned char* bytes, unsigned length) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0x0F];
    }
    return text;
}

std::string sha256Hex(const UniqueFd& file, std::uint64_t maxBytes) {
    const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return {};
    }
    char chunk[READ_CHUNK];
    std::uint64_t total = 0;
    for (;;) {
        const long count = readSome(file, chunk, sizeof chunk);
        if (count < 0) {
            return {};
        }
        if (count == 0) {
            break;
        }
        // A file that grows while it is read is held to the same bound.
        total += static_cast<std::uint64_t>(count);
        if (total > maxBytes) {
            return {};
        }
        if (EVP_DigestUpdate(context.get(), chunk, static_cast<std::size_t>(count)) != 1) {
            return {};
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return {};
    }
    return lowerHex(digest, length);
}
}  // namespace

HashedExecutable hashExecutable(const std::string& path, std::uint64_t maxBytes) {
    HashedExecutable hashed;
    hashed.file = openForReading(path);
    if (!hashed.file.valid()) {
        return hashed;
    }
    // A device or a FIFO never ends (or never starts), and a huge file would hold a hub thread.
    struct stat status {};
    if (::fstat(hashed.file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > maxBytes) {
        hashed.file.reset();
        return hashed;
    }
    hashed.digest = sha256Hex(hashed.file, maxBytes);
    return hashed;
}
