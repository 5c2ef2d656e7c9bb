// sign-package --generate <secret key file>    make a key pair; prints the <publickey> element
// sign-package --public <secret key file>      prints the <publickey> element of a key
// sign-package --key <secret key file> --version <version> --os <os> <file>
//                                              prints the <signature> and <sha256> elements
//
// The signature covers a statement of the file's SHA-256, the version it is published as and
// the system it is for (the "os" text, QSysInfo::productType() of that system); see
// net/packagecheck.h. Use the same version and os as the server's <file> entry.
//
// The secret key file holds the 64-byte libsodium Ed25519 secret key in base64 on one line.
// It is created with mode 0600 and never overwritten. Keep it out of the source tree.
#include "net/packagecheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sodium.h>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: sign-package --generate <secret key file>\n"
                 "       sign-package --public <secret key file>\n"
                 "       sign-package --key <secret key file> --version <version> --os <os> <package>\n");
    return 2;
}

int error(const QString& text)
{
    std::fprintf(stderr, "sign-package: %s\n", qPrintable(text));
    return 1;
}

bool readSecretKey(const QString& path, QByteArray* key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(file.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_SECRETKEYBYTES)
        return false;
    *key = decoded.decoded;
    return true;
}

QByteArray publicKeyOf(const QByteArray& secretKey)
{
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(pk.data()),
                                 reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return pk;
}

void printPublicKey(const QByteArray& publicKey)
{
    std::printf("<publickey>%s</publickey>\n", publicKey.toBase64().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (sodium_init() < 0)
        return error(QStringLiteral("the crypto library cannot start"));

    if (args.size() == 3 && args.at(1) == QLatin1String("--generate")) {
        QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
        QByteArray sk(crypto_sign_SECRETKEYBYTES, '\0');
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                            reinterpret_cast<unsigned char*>(sk.data()));
        QFile file(args.at(2));
        if (QFileInfo::exists(args.at(2)) || QFileInfo(args.at(2)).isSymLink())
            return error(QStringLiteral("%1 exists; not overwritten").arg(args.at(2)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(sk.toBase64() + '\n') <= 0 || !file.flush())
            return error(QStringLiteral("cannot write %1").arg(args.at(2)));
        sodium_memzero(sk.data(), size_t(sk.size()));
        printPublicKey(pk);
        return 0;
    }

    QByteArray secretKey;
    if (args.size() == 3 && args.at(1) == QLatin1String("--public")) {
        if (!readSecretKey(args.at(2), &secretKey))
            return error(QStringLiteral("%1 holds no secret key").arg(args.at(2)));
        printPublicKey(publicKeyOf(secretKey));
        return 0;
    }

    if (args.size() == 8 && args.at(1) == QLatin1String("--key")) {
        QString version;
        QString os;
        for (int i = 3; i + 1 < args.size() - 1; i += 2) {
            if (args.at(i) == QLatin1String("--version"))
                version = args.at(i + 1);
            else if (args.at(i) == QLatin1String("--os"))
                os = args.at(i + 1);
            else
                return usage();
        }
        const QString package = args.last();
        const QString sha = CPackageCheck::fileSha256(package);
        if (sha.isEmpty())
            return error(QStringLiteral("cannot read %1").arg(package));
        if (CPackageCheck::statement(sha, version, os).isEmpty())
            return error(QStringLiteral("--version and --os must be given, on one line each"));
        if (!readSecretKey(args.at(2), &secretKey))
            return error(QStringLiteral("%1 holds no secret key").arg(args.at(2)));
        const QByteArray signature = CPackageCheck::signFile(package, version, os, secretKey);
        sodium_memzero(secretKey.data(), size_t(secretKey.size()));
        if (signature.isEmpty())
            return error(QStringLiteral("cannot sign %1").arg(package));
        std::printf("<signature>%s</signature>\n<sha256>%s</sha256>\n", signature.toBase64().constData(),
                    qPrintable(sha));
        return 0;
    }
    return usage();
}
