// End to end through the loopback adapter: add_folder on a generated tree, then "scan-progress"
// events arrive and the rows are in library.db; a file copied in afterwards is picked up by the
// folder watcher and rescanned.
//
// Runs the real program: node --test tests/e2e/scan_progress.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ImageMagick and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const program = process.env.KESTIL_BIN ?? join(repo, 'build', 'kestil');

function makePhoto(path, colour) {
	execFileSync('convert', ['-size', '32x24', `xc:${colour}`, path]);
}

// The media rows of library.db, read with Python's sqlite3 (read-only, so the writer is undisturbed).
function mediaRows(libraryDb) {
	const script = [
		'import sqlite3, sys, json',
		'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)',
		'rows = c.execute("SELECT f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id ORDER BY 1, 2").fetchall()',
		'print(json.dumps(rows))'
	].join('\n');
	return JSON.parse(execFileSync('python3', ['-c', script, libraryDb], { encoding: 'utf8' }));
}

// Reads Server-Sent Events from /__events into `events` until aborted.
async function listen(origin, token, events, signal) {
	const res = await fetch(`${origin}/__events`, { headers: { 'X-Kestil-Token': token }, signal });
	assert.equal(res.status, 200);
	const decoder = new TextDecoder();
	let buffer = '';
	(async () => {
		try {
			for await (const chunk of res.body) {
				buffer += decoder.decode(chunk, { stream: true });
				let end;
				while ((end = buffer.indexOf('\n\n')) >= 0) {
					const frame = buffer.slice(0, end);
					buffer = buffer.slice(end + 2);
					const name = frame.match(/^event: (.*)$/m)?.[1];
					const data = [...frame.matchAll(/^data: (.*)$/gm)].map((m) => m[1]).join('\n');
					if (name) events.push({ name, payload: JSON.parse(data) });
				}
			}
		} catch {
			// aborted at the end of the test
		}
	})();
}

async function eventually(check, what, deadlineMs = 30000) {
	const end = Date.now() + deadlineMs;
	while (Date.now() < end) {
		const v = await check();
		if (v) return v;
		await new Promise((r) => setTimeout(r, 100));
	}
	throw new Error(`never happened: ${what}`);
}

test('add_folder scans a generated tree and the watcher keeps it in step', async (t) => {
	const work = mkdtempSync(join(tmpdir(), 'kestil-e2e-scan-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	mkdirSync(join(photos, 'trip', 'day1'), { recursive: true });
	makePhoto(join(photos, 'a.jpg'), 'red');
	makePhoto(join(photos, 'trip', 'b.png'), 'green');
	makePhoto(join(photos, 'trip', 'day1', 'c.jpg'), 'blue');

	const env = { ...process.env, ORMELA_LIB_DIR: libDir };
	delete env.DISPLAY;
	delete env.WAYLAND_DISPLAY;
	delete env.ORMELA_HTTP_TOKEN;
	const child = spawn(program, ['--serve-http'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
	const output = { stdout: '', stderr: '' };
	for (const name of ['stdout', 'stderr']) {
		child[name].setEncoding('utf8');
		child[name].on('data', (c) => (output[name] += c));
	}
	const exited = new Promise((res) => child.on('exit', (code) => res(code)));
	t.after(async () => {
		if (child.exitCode === null) child.kill('SIGTERM');
		await exited;
	});
	const [, origin, token] = await eventually(
		() => output.stdout.match(/^\[startup\] serving (http:\/\/127\.0\.0\.1:\d+)\/\?token=([A-Za-z0-9._~-]+)\n/m),
		'the start line'
	);

	const events = [];
	const abort = new AbortController();
	t.after(() => abort.abort());
	await listen(origin, token, events, abort.signal);

	const call = async (name, args) => {
		const res = await fetch(`${origin}/__invoke/${name}`, {
			method: 'POST',
			headers: { 'X-Kestil-Token': token, 'Content-Type': 'application/json' },
			body: JSON.stringify(args)
		});
		return { status: res.status, text: await res.text() };
	};
	const added = await call('add_folder', { path: photos });
	assert.equal(added.status, 200, added.text);

	const progress = () => events.filter((e) => e.name === 'scan-progress').map((e) => e.payload);
	const done = await eventually(
		() => progress().find((p) => p.root === photos && p.finished),
		`a finished scan-progress for ${photos}\n${output.stderr}`
	);
	assert.equal(done.error, null, done.error);
	assert.deepEqual(progress().find((p) => p.root === photos), { root: photos, done: 0, total: 0, finished: false, error: null });
	assert.equal(done.done, 3);
	const libraryDb = join(libDir, 'library.db');
	assert.deepEqual(mediaRows(libraryDb), [
		[photos, 'a.jpg'],
		[join(photos, 'trip'), 'b.png'],
		[join(photos, 'trip', 'day1'), 'c.jpg']
	]);

	// The root is watched now: a photo copied in is rescanned within seconds. A new picture, not
	// a copy of one in the library: a copy would be linked to its original and not announced.
	makePhoto(join(work, 'd.jpg'), 'yellow');
	copyFileSync(join(work, 'd.jpg'), join(photos, 'trip', 'day1', 'd.jpg'));
	await eventually(
		() => mediaRows(libraryDb).some(([folder, name]) => folder === join(photos, 'trip', 'day1') && name === 'd.jpg'),
		`the copied photo in library.db\n${output.stderr}`
	);
	// The rescan's events follow its rows: the last one leaves when the rescan has finished.
	await eventually(
		() => events.some((e) => e.name === 'scan-file-added' && e.payload.filename === 'd.jpg'),
		`a scan-file-added for d.jpg\n${JSON.stringify(events)}`
	);
	assert.ok(!events.some((e) => e.name === 'scan-failure'), JSON.stringify(events.filter((e) => e.name === 'scan-failure')));
});
