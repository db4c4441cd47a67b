// The JOSE peer of bench/compare: signs one file as a compact JWS (RS256) with the jose library of
// tests/js, the way a script would: the payload read whole, one node process per file.
// Usage: node jose_sign.mjs <key.pem> <input> <output>
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', 'tests', 'js', 'package.json'));
const { CompactSign, importPKCS8 } = await import(pathToFileURL(require.resolve('jose')).href);

const [keyFile, input, output] = process.argv.slice(2);
const key = await importPKCS8(readFileSync(keyFile, 'utf8'), 'RS256');
const jws = await new CompactSign(readFileSync(input)).setProtectedHeader({ alg: 'RS256' }).sign(key);
writeFileSync(output, jws);
