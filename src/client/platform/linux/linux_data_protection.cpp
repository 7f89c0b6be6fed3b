/*
 * Encrypts and decrypts byte arrays with AES-256-GCM under a random key kept in a file. protect()
 * and unprotect() both fetch the key through loadOrCreateKey() on each call, and the first call
 * creates the file when it is missing. The protected form is the nonce, then the ciphertext, then
 * the tag, and both methods must agree on that layout. The key helpers return an error text, or
 * none on success, and the two methods turn that text into a failed Outcome.
 */
#include "platform/linux/linux_data_protection.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr int KEY_BYTES = 32;    // AES-256
constexpr int NONCE_BYTES = 12;  // the GCM standard nonce
constexpr int TAG_BYTES = 16;    // full-length GCM tag
constexpr mode_t KEY_FOLDER_MODE = 0700;  // nobody else may list or replace the key
constexpr mode_t KEY_FILE_MODE = 0600;    // nobody else may read the key

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

QString systemError(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Fills `key` from the key file; none on success, else why not.
std::optional<QString> readKey(const QString& path, QByteArray& key) {
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return systemError("cannot open key file", path);
    }
    struct stat st {};
    // The check runs on the open descriptor, so it describes the very file that is read below,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != KEY_BYTES) {
        ::close(fd);
        return QStringLiteral("key file %1 is not a %2-byte file").arg(path).arg(KEY_BYTES);
    }
    key.resize(KEY_BYTES);
    qsizetype done = 0;
    // A read may return fewer bytes than asked, so the loop goes on until all 32 are in. A signal
    // (EINTR) repeats the read; 0 means the file ended early and fails.
    while (done < KEY_BYTES) {
        const ssize_t n = ::read(fd, key.data() + done, static_cast<size_t>(KEY_BYTES - done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ::close(fd);
            return systemError("cannot read key file", path);
        }
        done += n;
    }
    ::close(fd);
    return std::nullopt;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

// Makes a new key file; none on success or when another caller made it first.
std::optional<QString> createKey(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (::mkdir(nativeFolder.constData(), KEY_FOLDER_MODE) != 0 && errno != EEXIST) {
        // A missing parent: make the parents as usual, the key's own folder private.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()) ||
            (::mkdir(nativeFolder.constData(), KEY_FOLDER_MODE) != 0 && errno != EEXIST)) {
            return systemError("cannot create key folder", folder);
        }
    }
    QByteArray key(KEY_BYTES, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KEY_BYTES) != 1) {
        return QStringLiteral("no random bytes for a new key");
    }
    const QByteArray native = QFile::encodeName(path);
    // The temporary file sits in the key's own folder because link() works only within one file
    // system. The process id keeps two processes apart.
    const QByteArray temporary = native + ".new-" + QByteArray::number(static_cast<qint64>(::getpid()));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, KEY_FILE_MODE);
    if (fd < 0) {
        return systemError("cannot create key file", QFile::decodeName(temporary));
    }
    // The bytes are flushed to disk before the file gets its final name, so a half-written key
    // does not appear at the key's path.
    const bool written = writeAll(fd, key) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when anything (a planted link included) already sits at the key's path.
    const bool linked = written && ::link(temporary.constData(), native.constData()) == 0;
    // unlink() may change errno, so the one from link() is kept for the checks below.
    const int linkErrno = errno;
    ::unlink(temporary.constData());
    if (!written) {
        return systemError("cannot write key file", QFile::decodeName(temporary));
    }
    // EEXIST means another process placed its key first. That key wins: this one goes away with
    // the temporary file, and loadOrCreateKey() then reads the winner's.
    if (!linked && linkErrno != EEXIST) {
        errno = linkErrno;
        return systemError("cannot place key file", path);
    }
    return std::nullopt;
}

std::optional<QString> loadOrCreateKey(const QString& path, QByteArray& key) {
    struct stat st {};
    // lstat() looks at a symbolic link itself, so a link without a target counts as present and
    // goes to readKey(), which refuses it, instead of to createKey().
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno != ENOENT) {
            return systemError("cannot inspect key file", path);
        }
        if (auto error = createKey(path)) {
            return error;
        }
    }
    return readKey(path, key);
}

}  // namespace

LinuxDataProtection::LinuxDataProtection(QString keyFilePath) : _keyFilePath(std::move(keyFilePath)) {}

DataProtection::Outcome LinuxDataProtection::protect(const QByteArray& plain) {
    QByteArray key;
    if (auto error = loadOrCreateKey(_keyFilePath, key)) {
        return Outcome::failure(*error);
    }
    // 5 plain bytes give 33: the nonce at 0 to 11, the ciphertext at 12 to 16, the tag at 17 to
    // 32.
    QByteArray out(NONCE_BYTES + plain.size() + TAG_BYTES, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // GCM needs a new nonce for each message under the same key; a repeat would break both secrecy
    // and the tag's protection.
    if (RAND_bytes(nonce, NONCE_BYTES) != 1) {
        return Outcome::failure(QStringLiteral("no random bytes for a nonce"));
    }
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    auto* body = nonce + NONCE_BYTES;
    // The order matters: cipher, nonce length, key and nonce together, then the data. The tag can
    // be fetched only after the final step. GCM does not pad, so the ciphertext is as long as the
    // plain bytes and the final step adds none.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &length, reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, body + plain.size()) != 1) {
        return Outcome::failure(QStringLiteral("encryption failed"));
    }
    return Outcome::success(std::move(out));
}

DataProtection::Outcome LinuxDataProtection::unprotect(const QByteArray& protectedBytes) {
    // 28 bytes are the least possible: the protected form of an empty array.
    if (protectedBytes.size() < NONCE_BYTES + TAG_BYTES) {
        return Outcome::failure(QStringLiteral("decryption failed: %1 bytes are too short").arg(protectedBytes.size()));
    }
    QByteArray key;
    if (auto error = loadOrCreateKey(_keyFilePath, key)) {
        return Outcome::failure(*error);
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(protectedBytes.constData());
    const auto* body = nonce + NONCE_BYTES;
    const int bodySize = static_cast<int>(protectedBytes.size() - NONCE_BYTES - TAG_BYTES);
    QByteArray tag = protectedBytes.right(TAG_BYTES);
    QByteArray out(bodySize, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, body, bodySize) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) != 1) {
        return Outcome::failure(QStringLiteral("decryption failed"));
    }
    // The final step compares the tag, so the decrypted bytes are returned only after it succeeds.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &length) != 1) {
        return Outcome::failure(QStringLiteral("decryption failed: the data was not protected by this user or was changed"));
    }
    return Outcome::success(std::move(out));
}
