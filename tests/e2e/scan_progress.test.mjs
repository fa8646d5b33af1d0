// End to end through the loopback adapter: add_folder on a generated tree, then "scan-progress"
// events arrive and the rows are in library.db; a file copied in afterwards is picked up by the
// folder watcher and rescanned.
//
// Runs the real program: node --test tests/e2e/scan_progress.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ImageMagick and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, serve, stop } from '../support/program.mjs';
import { listenEvents } from '../support/events.mjs';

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

test('add_folder scans a generated tree and the watcher keeps it in step', async (t) => {
	const work = mkdtempSync(join(tmpdir(), 'kestil-e2e-scan-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	mkdirSync(join(photos, 'trip', 'day1'), { recursive: true });
	makePhoto(join(photos, 'a.jpg'), 'red');
	makePhoto(join(photos, 'trip', 'b.png'), 'green');
	makePhoto(join(photos, 'trip', 'day1', 'c.jpg'), 'blue');

	const app = serve({ env: { ORMELA_LIB_DIR: libDir }, deadlineMs: 30000 });
	const { output } = app;
	t.after(() => stop(app));
	const { origin, token, invoke: call } = await app.ready;

	const events = [];
	const abort = new AbortController();
	t.after(() => abort.abort());
	await listenEvents(origin, token, events, abort.signal);

	const added = await call('add_folder', { path: photos });
	assert.equal(added.status, 200, added.text);

	const progress = () => events.filter((e) => e.name === 'scan-progress').map((e) => e.payload);
	const done = await eventually(
		() => progress().find((p) => p.root === photos && p.finished),
		`a finished scan-progress for ${photos}\n${output.stderr}`,
		30000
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
		`the copied photo in library.db\n${output.stderr}`,
		30000
	);
	// The rescan's events follow its rows: the last one leaves when the rescan has finished.
	await eventually(
		() => events.some((e) => e.name === 'scan-file-added' && e.payload.filename === 'd.jpg'),
		`a scan-file-added for d.jpg\n${JSON.stringify(events)}`,
		30000
	);
	assert.ok(!events.some((e) => e.name === 'scan-failure'), JSON.stringify(events.filter((e) => e.name === 'scan-failure')));
});
