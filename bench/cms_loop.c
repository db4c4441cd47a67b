/* The floor for CAdES batches: OpenSSL's own CMS_sign in one process that loads the token's key once
 * through the pkcs11 engine, then signs every file into an enclosed DER envelope.
 *
 *   cms_loop [--sync] MODULE KEY_URI CERT_PEM OUTDIR FILE...      (the PIN on standard input)
 *
 * KEY_URI is a PKCS#11 URI such as "pkcs11:token=FIRMA;id=%01;type=private". Each output is
 * OUTDIR/<name>.p7m. --sync flushes every output to disk (fdatasync) as telvarsign-cli does.
 * Exit status 0 when every file was signed. */

#define OPENSSL_SUPPRESS_DEPRECATED /* the ENGINE interface is how Debian 12 reaches PKCS#11 */

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int fail(const char* what)
{
    fprintf(stderr, "cms_loop: %s\n", what);
    ERR_print_errors_fp(stderr);
    return 1;
}

static int sign_one(X509* cert, EVP_PKEY* key, const char* input, const char* outdir, int sync)
{
    BIO* in = BIO_new_file(input, "rb");
    if (in == NULL)
        return fail(input);
    CMS_ContentInfo* cms = CMS_sign(cert, key, NULL, in, CMS_BINARY | CMS_CADES | CMS_NOSMIMECAP);
    BIO_free(in);
    if (cms == NULL)
        return fail("CMS_sign");

    char* copy = strdup(input);
    char output[4096];
    snprintf(output, sizeof output, "%s/%s.p7m", outdir, basename(copy));
    free(copy);
    FILE* file = fopen(output, "wb");
    if (file == NULL) {
        CMS_ContentInfo_free(cms);
        return fail(output);
    }
    BIO* out = BIO_new_fp(file, BIO_NOCLOSE);
    int ok = out != NULL && i2d_CMS_bio(out, cms) == 1 && BIO_flush(out) == 1;
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    ok = ok && fflush(file) == 0 && (!sync || fdatasync(fileno(file)) == 0);
    ok = fclose(file) == 0 && ok;
    return ok ? 0 : fail(output);
}

int main(int argc, char** argv)
{
    int sync = 0;
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "--sync") == 0) {
        sync = 1;
        first = 2;
    }
    if (argc - first < 5) {
        fprintf(stderr, "usage: cms_loop [--sync] MODULE KEY_URI CERT_PEM OUTDIR FILE...\n");
        return 2;
    }
    const char* module = argv[first];
    const char* keyUri = argv[first + 1];
    const char* certPem = argv[first + 2];
    const char* outdir = argv[first + 3];

    char pin[256] = "";
    if (fgets(pin, sizeof pin, stdin) == NULL)
        return fail("no PIN on standard input");
    pin[strcspn(pin, "\r\n")] = '\0';

    ENGINE_load_builtin_engines();
    ENGINE* engine = ENGINE_by_id("pkcs11");
    if (engine == NULL)
        return fail("the pkcs11 engine is missing (Debian: libengine-pkcs11-openssl)");
    if (!ENGINE_ctrl_cmd_string(engine, "MODULE_PATH", module, 0) || !ENGINE_ctrl_cmd_string(engine, "PIN", pin, 0) ||
        !ENGINE_init(engine))
        return fail("pkcs11 engine setup");
    EVP_PKEY* key = ENGINE_load_private_key(engine, keyUri, NULL, NULL);
    if (key == NULL)
        return fail("private key");

    FILE* certFile = fopen(certPem, "r");
    X509* cert = certFile != NULL ? PEM_read_X509(certFile, NULL, NULL, NULL) : NULL;
    if (certFile != NULL)
        fclose(certFile);
    if (cert == NULL)
        return fail("certificate");

    int failures = 0;
    for (int i = first + 4; i < argc; ++i)
        failures += sign_one(cert, key, argv[i], outdir, sync);

    X509_free(cert);
    EVP_PKEY_free(key);
    ENGINE_finish(engine);
    ENGINE_free(engine);
    return failures == 0 ? 0 : 1;
}
