// Checks plugin.json files against the editor's manifest schema with Ajv (draft-07):
//   node schema_check.mjs <plugin.schema.json> <plugin.json>...
// prints one line per file, "<file>: ok" or "<file>: " and the errors, and exits 1 when one fails.
import Ajv from 'ajv';
import { readFileSync } from 'node:fs';

const [schemaPath, ...files] = process.argv.slice(2);
const ajv = new Ajv({ allErrors: true, allowUnionTypes: true });
const validate = ajv.compile(JSON.parse(readFileSync(schemaPath, 'utf8')));
let failed = false;
for (const file of files) {
  const ok = validate(JSON.parse(readFileSync(file, 'utf8')));
  failed ||= !ok;
  console.log(`${file}: ${ok ? 'ok' : JSON.stringify(validate.errors)}`);
}
process.exit(failed ? 1 : 0);
