// Scroll benchmark of the library view in the real window: a library of 20,000 items is
// written into a fresh data directory, the program starts under the display given (Xvfb
// from run.sh) with ORMELA_BENCH set, and the page runs its scroll benchmark 1.5 s after its
// first grid: both layouts, 1500 and 6000 pixels per second, 8 s each. The page's report
// comes back through the `report` command, which prints it and appends it to
// bench/data/scroll-results.txt. For comparison the same page then runs the same benchmark
// in headless Chromium against serve mode on the same library; the table gives both and
// the ratio of the window's frame times to Chromium's.
//
// The setup is marked as done before the window starts, as it is for a user with a library.
// The library holds rows only (no picture files), so the figures measure the page's layout
// and drawing with the mean colours standing in for thumbnails; "holes" then counts every
// image. The window draws as a user's would: the program itself chooses WebKit's drawing
// mode (without compositing where the machine has no GPU, as under Xvfb); only the sandbox
// is turned off. Usage: bench/scroll/run.sh [items]   (after scripts/build.sh)
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { completeSetup } from '../../tests/browser/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const program = process.env.KESTIL_BIN ?? join(repo, 'build', 'kestil');
const items = Number(process.argv[2] ?? 20000);
const perFolder = 100;

function startProgram(args, env, pattern, stream = 'stdout') {
	const child = spawn(program, args, { env, cwd: here, stdio: ['ignore', 'pipe', 'pipe'] });
	const output = { stdout: '', stderr: '' };
	const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
	const matched = new Promise((res, rej) => {
		for (const name of ['stdout', 'stderr']) {
			child[name].setEncoding('utf8');
			child[name].on('data', (chunk) => {
				output[name] += chunk;
				const m = name === stream && output[name].match(pattern);
				if (m) res(m);
			});
		}
		child.on('exit', (code) => rej(new Error(`exited with ${code}:\n${output.stdout}\n${output.stderr}`)));
	});
	return { child, output, exited, matched };
}

async function withDeadline(promise, ms, what) {
	let timer;
	const deadline = new Promise((_, rej) => (timer = setTimeout(() => rej(new Error(`no ${what} within ${ms} ms`)), ms)));
	try {
		return await Promise.race([promise, deadline]);
	} finally {
		clearTimeout(timer);
	}
}


// Folders of 100 items each, one month per folder, aspects of common pictures.
function seed(libraryDb) {
	const script = [
		'import sqlite3, sys, time',
		'items, per = int(sys.argv[2]), int(sys.argv[3])',
		'sizes = [(4000, 3000), (3000, 4000), (1920, 1080), (1080, 1920), (3000, 3000), (6000, 2000)]',
		'c = sqlite3.connect(sys.argv[1], timeout=30)',
		'now = int(time.time())',
		'for i in range(items):',
		'    f = i // per',
		'    if i % per == 0:',
		'        path = "/bench/folder-%04d" % f',
		'        c.execute("INSERT INTO folder(path, name, sort_key) VALUES (?, ?, ?)", (path, "folder-%04d" % f, path))',
		'        fid = c.execute("SELECT id FROM folder WHERE path = ?", (path,)).fetchone()[0]',
		'    w, h = sizes[i % len(sizes)]',
		'    taken = (1262304000 + f * 2629746 + (i % per) * 3600) * 1000',
		'    color = (i * 2654435761) & 0xFFFFFF',
		'    c.execute("INSERT INTO media(folder_id, filename, kind, size, mtime, width, height, taken_at, color) VALUES (?, ?, 0, 1000, ?, ?, ?, ?, ?)", (fid, "img-%05d.jpg" % i, now, w, h, taken, color))',
		'c.commit()'
	].join('\n');
	execFileSync('python3', ['-c', script, libraryDb, String(items), String(perFolder)]);
}

// The same page in headless Chromium against serve mode; null when Chromium is missing.
async function inChromium(env) {
	let chromium;
	try {
		({ chromium } = createRequire(join(repo, 'ui', 'package.json'))('playwright-core'));
	} catch {
		return null;
	}
	const server = startProgram(['--serve-http'], env, /\[startup\] serving (http:\/\/127\.0\.0\.1:\d+)\/\?token=(\S+)/);
	const [, origin, token] = await withDeadline(server.matched, 60000, 'start line');
	const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
	try {
		const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
		const report = new Promise((res) => {
			const look = () => {
				const m = server.output.stdout.match(/^\[report\] (.*)$/m);
				if (m) res(m[1]);
				else setTimeout(look, 200);
			};
			look();
		});
		await page.goto(`${origin}/?token=${token}`);
		return await withDeadline(report, 180000, 'report from Chromium');
	} finally {
		await browser.close();
		server.child.kill('SIGTERM');
		await server.exited;
	}
}

function print(w, c) {
	console.log(`items ${w.n}; window viewport ${w.viewW}×${w.viewH}, grid fetch ${w.fetchMs.toFixed(1)} ms, first layout ${w.layoutMs.toFixed(1)} ms`);
	if (c) console.log(`Chromium viewport ${c.viewW}×${c.viewH}, grid fetch ${c.fetchMs.toFixed(1)} ms, first layout ${c.layoutMs.toFixed(1)} ms`);
	const ratio = (a, b) => (c && Number(b) > 0 ? ` (×${(Number(a) / Number(b)).toFixed(2)})` : '');
	for (const mode of ['grid', 'justified']) {
		console.log(`${mode}: layout ${w[mode].layoutMs} ms${c ? ` (Chromium ${c[mode].layoutMs} ms)` : ''}, ${w[mode].blocks} blocks, ${w[mode].totalHeight} px`);
		for (const speed of [1500, 6000]) {
			const r = w[`${mode}_speed${speed}`];
			const k = c?.[`${mode}_speed${speed}`];
			console.log(`  ${String(speed).padStart(4)} px/s window:   ${r.frames} frames, p50 ${r.p50}${ratio(r.p50, k?.p50)} ms, p95 ${r.p95}${ratio(r.p95, k?.p95)} ms, max ${r.max} ms, over 20 ms ${r.over20ms}, holes ${r.holes}`);
			if (k) console.log(`  ${String(speed).padStart(4)} px/s Chromium: ${k.frames} frames, p50 ${k.p50} ms, p95 ${k.p95} ms, max ${k.max} ms, over 20 ms ${k.over20ms}, holes ${k.holes}`);
		}
	}
}

const work = mkdtempSync(join(tmpdir(), 'kestil-scroll-bench-'));
const libDir = join(work, 'lib');
const base = { ...process.env, ORMELA_LIB_DIR: libDir };
delete base.ORMELA_TEST_ROOT;
try {
	// A first start in serve mode creates and migrates the databases and marks the setup
	// as done: a user who scrolls a library has finished it, and the wizard would otherwise
	// cover the grid for the whole run.
	const setup = startProgram(['--serve-http'], { ...base, DISPLAY: '', WAYLAND_DISPLAY: '' }, /\[startup\] serving (http:\/\/127\.0\.0\.1:\d+)\/\?token=(\S+)/);
	const [, setupOrigin, setupToken] = await withDeadline(setup.matched, 60000, 'start line');
	await completeSetup(setupOrigin, setupToken);
	setup.child.kill('SIGTERM');
	await setup.exited;
	seed(join(libDir, 'library.db'));
	mkdirSync(join(repo, 'bench', 'data'), { recursive: true });

	if (!process.env.DISPLAY) throw new Error('needs a display: run bench/scroll/run.sh (Xvfb)');
	const windowEnv = { ...base, ORMELA_BENCH: '1', WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' };
	delete windowEnv.WAYLAND_DISPLAY;
	const app = startProgram([], windowEnv, /^\[report\] (.*)$/m);
	const [, windowText] = await withDeadline(app.matched, 180000, 'report from the window');
	app.child.kill('SIGTERM');
	await app.exited;

	const chromiumText = await inChromium({ ...base, ORMELA_BENCH: '1', DISPLAY: '', WAYLAND_DISPLAY: '' });
	print(JSON.parse(windowText), chromiumText === null ? null : JSON.parse(chromiumText));
	console.log(`(both reports appended to ${join(repo, 'bench', 'data', 'scroll-results.txt')})`);
} finally {
	rmSync(work, { recursive: true, force: true });
}
