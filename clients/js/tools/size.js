// Prints the module's size: as written, minified (terser) and both gzip-compressed.
import fs from "node:fs";
import zlib from "node:zlib";
import { minify } from "terser";

const source = fs.readFileSync(new URL("../kiv-print.js", import.meta.url), "utf8");
const { code } = await minify(source, { module: true, compress: true, mangle: true });
const gzip = (text) => zlib.gzipSync(text, { level: 9 }).length;
console.log(`kiv-print.js: ${Buffer.byteLength(source)} bytes, gzip ${gzip(source)}; ` +
            `minified ${Buffer.byteLength(code)} bytes, minified + gzip ${gzip(code)}`);
