// The tester's key pair and signature records, on OpenSSL's libcrypto.
#include "SwdlPackKeys.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
int const kBits = 2048;
int const kNumberBytes = kBits / 8;

// A new file of the given mode, written by fn; removed when fn fails.
template <class F> bool writeFile(std::string const& path, mode_t mode, F fn)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
    {
        std::fprintf(stderr, "swdl-pack: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // An existing file keeps its mode on O_TRUNC.
    bool ok = ::fchmod(fd, mode) == 0;
    std::FILE* const out = ok ? ::fdopen(fd, "wb") : nullptr;
    if (out == nullptr)
    {
        ::close(fd);
        ok = false;
    }
    else
    {
        ok = fn(out);
        ok = std::fclose(out) == 0 && ok;
    }
    if (!ok)
    {
        std::fprintf(stderr, "swdl-pack: %s not written\n", path.c_str());
        std::remove(path.c_str());
    }
    return ok;
}
} // namespace

int swdlpack::generateKeyPair(std::string const& dir)
{
    EVP_PKEY* const key = EVP_RSA_gen(kBits);
    if (key == nullptr)
    {
        std::fprintf(stderr, "swdl-pack: no key pair generated\n");
        return 1;
    }
    bool const ok =
        writeFile(dir + "/tester-key.pem", 0600,
                  [key](std::FILE* out)
                  { return PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; }) &&
        writeFile(dir + "/tester-pub.pem", 0644, [key](std::FILE* out) { return PEM_write_PUBKEY(out, key) == 1; });
    EVP_PKEY_free(key);
    return ok ? 0 : 1;
}

int swdlpack::signStream(std::string const& keyFile, std::string const& stream, std::string const& output)
{
    std::FILE* const in = std::fopen(keyFile.c_str(), "rb");
    if (in == nullptr)
    {
        std::fprintf(stderr, "swdl-pack: cannot read key %s: %s\n", keyFile.c_str(), std::strerror(errno));
        return 1;
    }
    EVP_PKEY* const key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    BIGNUM* n = nullptr;
    BIGNUM* d = nullptr;
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) != 1 || BN_num_bits(n) != kBits)
    {
        std::fprintf(stderr, "swdl-pack: %s is not a private RSA key of 2048 bits\n", keyFile.c_str());
        BN_free(n);
        BN_clear_free(d);
        EVP_PKEY_free(key);
        return 1;
    }
    EVP_PKEY_free(key);

    int status = 1;
    std::ifstream file(stream, std::ios::binary);
    std::string const bytes =
        file ? std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()) : std::string();
    unsigned char digest[SHA_DIGEST_LENGTH];
    BIGNUM* const m = BN_new();
    BIGNUM* const s = BN_new();
    BN_CTX* const context = BN_CTX_new();
    unsigned char record[4 + kNumberBytes] = {64, 0, 0, 0};
    if (!file)
    {
        std::fprintf(stderr, "swdl-pack: cannot read stream %s: %s\n", stream.c_str(), std::strerror(errno));
    }
    else if (m != nullptr && s != nullptr && context != nullptr &&
             EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha1(), nullptr) == 1 &&
             BN_lebin2bn(digest, sizeof digest, m) != nullptr &&
             BN_mod_exp_mont_consttime(s, m, d, n, context, nullptr) == 1 &&
             BN_bn2lebinpad(s, record + 4, kNumberBytes) == kNumberBytes)
    {
        std::FILE* const out = output.empty() ? stdout : nullptr;
        bool const ok = out != nullptr
                            ? std::fwrite(record, 1, sizeof record, out) == sizeof record && std::fflush(out) == 0
                            : writeFile(output, 0644,
                                        [&record](std::FILE* o)
                                        { return std::fwrite(record, 1, sizeof record, o) == sizeof record; });
        status = ok ? 0 : 1;
    }
    else
    {
        std::fprintf(stderr, "swdl-pack: signature not computed\n");
    }
    BN_CTX_free(context);
    BN_free(m);
    BN_free(s);
    BN_free(n);
    BN_clear_free(d);
    return status;
}
