// Verifies an enveloped XML signature with xadesjs, whose canonicalisation is its own (not libxml2's,
// which the signer and xmlsec1 share). The certificate in KeyInfo must be the expected signer's.
// Prints "OK" and exits 0 when valid; prints "FAIL: <reason>" and exits 1 otherwise.
// Usage: node verify_xades.mjs <signed.xml> <signer-cert.pem>
import { readFileSync } from 'node:fs';
import { X509Certificate, webcrypto } from 'node:crypto';
import * as xmldom from '@xmldom/xmldom';
import xpath from 'xpath';
import * as xadesjs from 'xadesjs';

const [xmlFile, certFile] = process.argv.slice(2);
if (!xmlFile || !certFile) {
  console.log('FAIL: usage: verify_xades.mjs <signed.xml> <signer-cert.pem>');
  process.exit(2);
}
xadesjs.Application.setEngine('NodeJS', webcrypto);
xadesjs.setNodeDependencies({
  XMLSerializer: xmldom.XMLSerializer,
  DOMParser: xmldom.DOMParser,
  DOMImplementation: xmldom.DOMImplementation,
  xpath,
});

try {
  const doc = xadesjs.Parse(readFileSync(xmlFile, 'utf8'));
  const signatures = doc.getElementsByTagNameNS('http://www.w3.org/2000/09/xmldsig#', 'Signature');
  if (signatures.length !== 1) throw new Error(`${signatures.length} signatures`);
  const signed = new xadesjs.SignedXml(doc);
  signed.LoadXml(signatures[0]);
  const embedded = doc.getElementsByTagNameNS('http://www.w3.org/2000/09/xmldsig#', 'X509Certificate')[0];
  const expected = new X509Certificate(readFileSync(certFile)).raw.toString('base64');
  if (!embedded || embedded.textContent.replace(/\s+/g, '') !== expected) throw new Error('KeyInfo holds another certificate');
  if (!(await signed.Verify())) throw new Error('signature or reference digest does not match');
  console.log('OK');
} catch (e) {
  console.log(`FAIL: ${e.message}`);
  process.exit(1);
}
