// The browser build's frame period and CPU in headless Chromium, beside two
// floors measured in the same run: a page that only runs setTimeout(50) in
// a loop, and one that also changes one pixel of a 600 by 600 canvas each
// time (what showing any changing canvas costs the browser).
//
// Usage: node bench/web_timing.mjs [SITE_DIR [SECONDS [ROUNDS]]]
// (defaults: build/web, 5, 3). Pages take turns, one at a time; each figure
// is the median over the rounds. "main thread" is the page's own task time
// (the DevTools protocol's TaskDuration), "browser" the CPU of Chromium's
// whole process tree, both over wall time.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { chromium } from 'playwright-core';

const site = process.argv[2] ?? 'build/web';
const seconds = Number(process.argv[3] ?? 5);
const rounds = Number(process.argv[4] ?? 3);

const floors = {
    sleep: `<script>
window.Module = { framesShown: 0 };
(function turn() { window.Module.framesShown += 1; setTimeout(turn, 50); })();
</script>`,
    pixel: `<canvas id="graph" width="600" height="600"></canvas><script>
window.Module = { framesShown: 0 };
const context = document.getElementById('graph').getContext('2d', { alpha: false });
const dot = new ImageData(1, 1);
(function turn() {
    window.Module.framesShown += 1;
    dot.data[0] = (window.Module.framesShown % 2) * 255;
    dot.data[3] = 255;
    context.putImageData(dot, 0, 0);
    setTimeout(turn, 50);
})();
</script>`,
};

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
                '.svg': 'image/svg+xml' };
const server = http.createServer((request, response) => {
    const name = request.url === '/' ? 'index.html' : request.url.slice(1);
    if (floors[name] !== undefined) {
        response.writeHead(200, { 'Content-Type': 'text/html' });
        response.end(`<!DOCTYPE html><html><body>${floors[name]}</body></html>`);
    } else if (['index.html', 'page.js', 'page.css', 'icon.svg', 'planeten.js', 'planeten.wasm'].includes(name)) {
        response.writeHead(200, { 'Content-Type': types[path.extname(name)] });
        response.end(fs.readFileSync(path.join(site, name)));
    } else {
        response.writeHead(404);
        response.end();
    }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// A switch Chromium ignores, to find this browser's own process.
const marker = `--planeten-bench-${process.pid}`;
const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync', marker],
});

function processes() {
    const all = new Map();
    for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
        try {
            const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
            const commandLine = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
            all.set(Number(pid), { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), commandLine });
        } catch {
            // gone meanwhile
        }
    }
    return all;
}

// CPU seconds of the browser's process tree (clock ticks of 1/100 s).
function browserCpu() {
    const all = processes();
    const root = [...all].find(([, p]) => p.commandLine.includes(marker) && !p.commandLine.includes('--type='))[0];
    let ticks = 0;
    for (const [pid, p] of all) {
        let up = pid;
        while (up > 1 && up !== root) {
            up = all.get(up)?.parent ?? 1;
        }
        if (up === root) {
            ticks += p.ticks;
        }
    }
    return ticks / 100;
}

async function measure(url) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const taskTime = async () =>
        (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    await page.goto(url);
    await sleep(1000);
    const read = () => page.evaluate(() => [performance.now(), window.Module.framesShown]);
    const [t0, n0] = await read();
    const task0 = await taskTime();
    const cpu0 = browserCpu();
    await sleep(seconds * 1000);
    const [t1, n1] = await read();
    const task1 = await taskTime();
    const cpu1 = browserCpu();
    await context.close();
    const wall = (t1 - t0) / 1000;
    return { period: (t1 - t0) / (n1 - n0), main: (task1 - task0) / wall, browser: (cpu1 - cpu0) / wall };
}

const pages = { planeten: `${origin}/`, 'sleep floor': `${origin}/sleep`, 'pixel floor': `${origin}/pixel` };
const results = {};
for (let round = 0; round < rounds; ++round) {
    for (const [name, url] of Object.entries(pages)) {
        (results[name] ??= []).push(await measure(url));
    }
}
await browser.close();
server.close();

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`${rounds} rounds of ${seconds} s; medians`);
console.log('page          frame period   main thread   browser');
for (const [name, runs] of Object.entries(results)) {
    const period = median(runs.map((r) => r.period)).toFixed(2);
    const main = (median(runs.map((r) => r.main)) * 100).toFixed(2);
    const all = (median(runs.map((r) => r.browser)) * 100).toFixed(1);
    console.log(`${name.padEnd(13)} ${period.padStart(9)} ms ${main.padStart(10)} % ${all.padStart(7)} %`);
}
const size = (name) => fs.statSync(path.join(site, name)).size;
console.log(`planeten.js ${size('planeten.js')} bytes, planeten.wasm ${size('planeten.wasm')} bytes`);
