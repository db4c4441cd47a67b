// Signs a file as a JWS with the jose library, for the verification tests: an independent signer.
// Usage: node sign_jws.mjs <compact|flattened> <payload-file> <key.pem> <cert.pem> <out-file>
// compact: protected header alg, x5c, x5t#S256, iat. flattened: protected alg, x5t#S256, sigT (in
// crit), with x5c in the unprotected header. Prints "OK" and exits 0, or "FAIL: <reason>".
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { CompactSign, FlattenedSign, importPKCS8 } from 'jose';

const [form, payloadFile, keyFile, certFile, outFile] = process.argv.slice(2);
try {
  const cert = new X509Certificate(readFileSync(certFile));
  const alg = cert.publicKey.asymmetricKeyType === 'ec' ? 'ES256' : 'RS256';
  const key = await importPKCS8(readFileSync(keyFile, 'utf8'), alg);
  const x5c = [cert.raw.toString('base64')];
  const thumbprint = createHash('sha256').update(cert.raw).digest('base64url');
  const payload = readFileSync(payloadFile);
  const now = Math.floor(Date.now() / 1000);
  if (form === 'compact') {
    const jws = await new CompactSign(payload)
      .setProtectedHeader({ alg, typ: 'jose', x5c, 'x5t#S256': thumbprint, iat: now })
      .sign(key);
    writeFileSync(outFile, jws);
  } else {
    const sigT = new Date(now * 1000).toISOString().replace(/\.\d+Z$/, 'Z');
    const jws = await new FlattenedSign(payload)
      .setProtectedHeader({ alg, 'x5t#S256': thumbprint, sigT, crit: ['sigT'] })
      .setUnprotectedHeader({ x5c })
      .sign(key, { crit: { sigT: true } });
    writeFileSync(outFile, JSON.stringify(jws));
  }
  console.log('OK');
} catch (e) {
  console.log(`FAIL: ${e.code ?? ''} ${e.message}`);
  process.exit(1);
}
