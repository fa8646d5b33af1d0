// End to end through the running program in serve mode: the user-data writes (rating, star, tag,
// rotation, edit, edit reset) write the folder's sidecar, which the folder watcher sees. Our own
// writes must wake nothing: no rescan, no thumbnail pass, no face run, no reload of the page.
// After each write the event stream stays silent (none of these writes announces anything) and
// the log shows no rescan, also for the write that removes the sidecar because no entry is left.
//
// node --test tests/e2e/own_writes.test.mjs after scripts/build.sh (KESTIL_BIN overrides the
// program, default build/kestil). Needs ImageMagick and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, serve, shellCall, stop, tempDir } from '../support/program.mjs';
import { listenEvents, untilQuiet } from '../support/events.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Media ids by file name, read with Python's sqlite3 (read-only, so the writer is undisturbed).
function mediaIds(libraryDb) {
	const script = [
		'import sqlite3, sys, json',
		'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)',
		'print(json.dumps(dict(c.execute("SELECT filename, id FROM media"))))'
	].join('\n');
	return JSON.parse(execFileSync('python3', ['-c', script, libraryDb], { encoding: 'utf8' }));
}

test('our own sidecar writes wake no rescan, thumbnail pass or face run', async (t) => {
	const work = tempDir('kestil-e2e-own-writes-');
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const photos = join(work, 'photos');
	mkdirSync(photos, { recursive: true });
	execFileSync('convert', ['-size', '64x48', 'xc:red', join(photos, 'a.jpg')]);
	execFileSync('convert', ['-size', '64x48', 'xc:blue', join(photos, 'b.jpg')]);

	const run = serve({ env: { ORMELA_LIB_DIR: join(work, 'lib') } });
	t.after(async () => {
		const end = await stop(run);
		assert.deepEqual(end, { code: 0, signal: null }, run.output.stderr);
	});
	const { origin, token } = await run.ready;
	const events = [];
	const abort = new AbortController();
	t.after(() => abort.abort());
	await listenEvents(origin, token, events, abort.signal);
	const call = async (name, args) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};

	await call('add_folder', { path: photos });
	await eventually(() => events.some((e) => e.name === 'scan-progress' && e.payload.finished), `the scan\n${run.output.stderr}`);
	// The scan's own after-work (thumbnails, a face run) ends before the writes begin.
	await untilQuiet(events, 'the scan');
	const ids = mediaIds(join(work, 'lib', 'library.db'));
	const sidecar = join(photos, '.ormela-vesk.json');

	const writes = [
		['set_rating', { ids: [ids['a.jpg']], rating: 3 }],
		['set_star', { ids: [ids['a.jpg']], star: true }],
		['edit_tag', { ids: [ids['a.jpg']], tag: 'beach', add: true }],
		['rotate', { ids: [ids['a.jpg']], delta: 90 }],
		['set_edit', { id: ids['b.jpg'], edit: { fill: 0.3 }, history: { past: [{}], future: [] } }],
		['reset_photo_edits', { ids: [ids['b.jpg']] }],
		['edit_tag', { ids: [ids['a.jpg']], tag: 'beach', add: false }],
		['rotate', { ids: [ids['a.jpg']], delta: -90 }],
		['set_star', { ids: [ids['a.jpg']], star: false }]
	];
	for (const [name, args] of writes) {
		const before = events.length;
		const rescans = (run.output.stderr.match(/^\[rescan\] /gm) ?? []).length;
		await call(name, args);
		// The watcher's quiet second, the flush and what a rescan would send.
		await sleep(2500);
		const after = events.slice(before).map((e) => e.name);
		assert.deepEqual(after, [], `${name} ${JSON.stringify(args)} woke ${JSON.stringify(after)}`);
		assert.equal((run.output.stderr.match(/^\[rescan\] /gm) ?? []).length, rescans, `${name} caused a rescan:\n${run.output.stderr}`);
	}
	// The last write left no entry: the sidecar was removed, and that removal was ours too.
	assert.equal(existsSync(sidecar), false);

	// A change that is not ours is still seen.
	execFileSync('convert', ['-size', '64x48', 'xc:green', join(photos, 'c.jpg')]);
	await eventually(() => events.some((e) => e.name === 'scan-file-added' && e.payload.filename === 'c.jpg'),
		`the watcher's rescan of c.jpg\n${run.output.stderr}`);
});
