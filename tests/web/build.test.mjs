// The browser build itself: its WebAssembly's course against the native
// build's, and what a browser downloads, against what the README says.
//
// Environment: PLANETEN_WEB (the built page, default build/web),
// PLANETEN_WEB_BUILD (the browser build's tree, default build/emscripten),
// PLANETEN_NATIVE_BUILD (a native build's tree, default build/gcc-release).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = process.env.PLANETEN_WEB ?? path.join(root, 'build/web');
const webBuild = process.env.PLANETEN_WEB_BUILD ?? path.join(root, 'build/emscripten');
const nativeBuild = process.env.PLANETEN_NATIVE_BUILD ?? path.join(root, 'build/gcc-release');

const served = ['index.html', 'page.js', 'page.css', 'icon.svg', 'planeten.js', 'planeten.wasm'];
const standalone = 'planeten-standalone.html';

describe('the build', () => {
    test('its WebAssembly follows the native course to the last bit for 200000 frames', () => {
        const args = ['200000', '1000'];
        const native = execFileSync(path.join(nativeBuild, 'tests/course_hash'), args, { encoding: 'utf8' });
        const wasm = execFileSync(process.execPath, [path.join(webBuild, 'course_hash.js'), ...args],
                                  { encoding: 'utf8' });
        assert.equal(native.split('\n').length, 201);
        assert.equal(wasm, native);
    });

    test('the page and what it loads are there, its script and WebAssembly together under 200 kB', () => {
        const size = (name) => fs.statSync(path.join(site, name)).size;
        const html = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
        assert.match(html, /<canvas id="graph" width="600" height="600"/);
        assert.match(html, /<pre id="console"><\/pre>/);
        assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//, 'no resource from elsewhere');
        for (const name of served) {
            assert.ok(size(name) > 0, name);
        }
        const total = size('planeten.js') + size('planeten.wasm');
        assert.ok(total < 200_000, `${total} bytes`);
    });

    // Each file as a server sends it compressed, the way `gzip -9` does.
    const gzipped = (name) => zlib.gzipSync(fs.readFileSync(path.join(site, name)), { level: 9 }).length;
    const raw = (name) => fs.statSync(path.join(site, name)).size;
    const sum = (values) => values.reduce((a, b) => a + b, 0);

    test('the sizes in the README are within 5 % of what the browser downloads', () => {
        const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
        // "| <what> | <bytes> | <bytes with gzip -9> |", the rows named by
        // their first cell.
        const row = (start) => {
            const line = readme.split('\n').find((l) => l.startsWith(start));
            assert.ok(line, `no README row starting ${start}`);
            return line.split('|').slice(2, 4).map((cell) => Number(cell.trim().replaceAll(',', '')));
        };
        const figures = [
            ['the served page', row('| the served page'), [sum(served.map(raw)), sum(served.map(gzipped))]],
            [standalone, row(`| \`${standalone}\``), [raw(standalone), gzipped(standalone)]],
        ];
        const stale = [];
        for (const [name, said, built] of figures) {
            for (const k of [0, 1]) {
                if (!(Math.abs(said[k] - built[k]) <= 0.05 * built[k])) {
                    stale.push(`${name}: the README says ${said[k]} bytes${k ? ' with gzip -9' : ''}, the build gives ${built[k]}`);
                }
            }
        }
        assert.deepEqual(stale, []);
    });
});
