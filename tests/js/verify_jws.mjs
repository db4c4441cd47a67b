// Verifies a JWS in compact serialisation with the public key of a given certificate (PEM), so the
// key comes from the test, not from the token's own x5c. Prints "OK" and exits 0 when valid;
// prints "FAIL: <reason>" and exits 1 otherwise.
// Usage: node verify_jws.mjs <file.jws> <signer-cert.pem>
import { readFileSync } from 'node:fs';
import { compactVerify, decodeProtectedHeader, importX509 } from 'jose';

const [jwsFile, certFile] = process.argv.slice(2);
if (!jwsFile || !certFile) {
  console.log('FAIL: usage: verify_jws.mjs <file.jws> <signer-cert.pem>');
  process.exit(2);
}
try {
  const jws = readFileSync(jwsFile, 'utf8');
  const { alg } = decodeProtectedHeader(jws);
  const key = await importX509(readFileSync(certFile, 'utf8'), alg);
  await compactVerify(jws, key);
  console.log('OK');
} catch (e) {
  console.log(`FAIL: ${e.code ?? ''} ${e.message}`);
  process.exit(1);
}
