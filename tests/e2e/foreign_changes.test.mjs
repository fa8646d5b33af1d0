// End to end through the running program in serve mode: what other programs change in a watched
// folder. A note, an editor's backups, another program's .xmp and anything inside a hidden, cache
// or trash folder wake nothing: no rescan, no row changed, no thumbnail pass, no face run, not one
// event. A new photo, a deleted one, a renamed one and a sidecar another program rewrote still
// reach the library, followed by their face run; a photo whose name is not UTF-8 is left out and
// its folder named to the page, in the page's language.
//
// node --test tests/e2e/foreign_changes.test.mjs after scripts/build.sh (KESTIL_BIN overrides the
// program, default build/kestil). Needs ImageMagick and Debian's python3 with python3-onnx.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, renameSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serve, shellCall, stop, tempDir } from '../support/program.mjs';
import { listenEvents, untilQuiet } from '../support/events.mjs';
import { queryLibrary } from '../browser/harness.mjs';

const catalogue = JSON.parse(readFileSync(join(repo, 'common', 'catalogue', 'messages.json'), 'utf8'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Media rows as "folder/filename" -> [id, rating].
function mediaRows(libraryDb) {
	const rows = queryLibrary(libraryDb, "SELECT f.path || '/' || m.filename, m.id, m.rating FROM media m JOIN folder f ON f.id = m.folder_id");
	return Object.fromEntries(rows.map(([path, id, rating]) => [path, [id, rating]]));
}

// A photo with a face the stand-in models find; `x` keeps every photo's bytes its own.
function photo(path, x) {
	execFileSync('convert', ['-size', '320x240', 'xc:rgb(128,128,128)', '-fill', 'rgb(255,160,0)',
		'-draw', `circle ${x},120 ${x + 40},120`, '-quality', '92', path]);
}

test('changes other programs make wake the watcher only when they touch the library', async (t) => {
	const work = tempDir('kestil-e2e-foreign-');
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const models = join(work, 'faces');
	execFileSync('/usr/bin/python3', [join(repo, 'tests/support/faces/make_face_models.py'), models]);
	const photos = join(work, 'photos');
	mkdirSync(join(photos, 'trip'), { recursive: true });
	photo(join(photos, 'a.jpg'), 100);
	photo(join(photos, 'trip', 'b.jpg'), 140);
	const libraryDb = join(work, 'lib', 'library.db');

	const run = serve({ env: { ORMELA_LIB_DIR: join(work, 'lib'), ORMELA_FACE_ASSETS_DIR: models } });
	t.after(async () => {
		const end = await stop(run);
		assert.deepEqual(end, { code: 0, signal: null }, run.output.stderr);
	});
	const { origin, token } = await run.ready;
	const events = [];
	const abort = new AbortController();
	t.after(() => abort.abort());
	await listenEvents(origin, token, events, abort.signal);
	const call = async (name, args = {}) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};
	const rescanLines = () => (run.output.stderr.match(/^\[rescan\] .*$/gm) ?? []);
	const quiet = (what) => untilQuiet(events, what);
	const since = (before) => events.slice(before).map((e) => e.name);

	await call('add_folder', { path: photos });
	await eventually(() => events.some((e) => e.name === 'scan-progress' && e.payload.finished), `the scan\n${run.output.stderr}`);
	assert.equal(await call('start_face_scan'), null);
	await eventually(async () => {
		const s = await call('face_status');
		return !s.running && s.processed === 2;
	}, 'the face scan of the first two photos');
	await quiet('the first scan and its face run');
	const rows = mediaRows(libraryDb);
	assert.deepEqual(Object.keys(rows).sort(), [join(photos, 'a.jpg'), join(photos, 'trip', 'b.jpg')]);

	// ---- changes that touch nothing the library holds ----
	const ignored = [
		['a note', () => writeFileSync(join(photos, 'notes.txt'), 'shopping list')],
		["an editor's backup", () => writeFileSync(join(photos, 'a.jpg~'), readFileSync(join(photos, 'a.jpg')))],
		["an editor's swap file", () => {
			writeFileSync(join(photos, '.a.jpg.swp'), 'swap');
			unlinkSync(join(photos, '.a.jpg.swp'));
		}],
		["another program's .xmp", () => writeFileSync(join(photos, 'trip', 'b.xmp'), '<x:xmpmeta/>')],
		['a photo inside .git', () => {
			mkdirSync(join(photos, '.git', 'objects', 'ab'), { recursive: true });
			photo(join(photos, '.git', 'objects', 'ab', 'logo.jpg'), 60);
		}],
		['thumbnails inside .cache', () => {
			mkdirSync(join(photos, 'trip', '.cache', 'thumbnails', 'normal'), { recursive: true });
			execFileSync('convert', ['-size', '32x32', 'xc:blue', join(photos, 'trip', '.cache', 'thumbnails', 'normal', 'x.png')]);
		}],
		["a photo put in the disk's trash", () => {
			mkdirSync(join(photos, '.Trash-1000', 'files'), { recursive: true });
			photo(join(photos, '.Trash-1000', 'files', 'old.jpg'), 180);
		}],
		['a change inside .git again', () => writeFileSync(join(photos, '.git', 'objects', 'ab', 'logo.jpg'), 'not a photo any more')]
	];
	for (const [what, change] of ignored) {
		const before = events.length;
		const rescans = rescanLines().length;
		change();
		// The watcher's quiet second, the flush and whatever a rescan would send.
		await sleep(2500);
		assert.deepEqual(since(before), [], `${what} woke ${JSON.stringify(since(before))}\n${run.output.stderr}`);
		assert.deepEqual(rescanLines().slice(rescans), [], `${what} caused a rescan`);
		assert.deepEqual(mediaRows(libraryDb), rows, `${what} changed the library`);
	}

	// ---- changes that do touch it ----
	// A new photo is stored and analysed for faces.
	let before = events.length;
	photo(join(photos, 'trip', 'c.jpg'), 220);
	await eventually(() => events.slice(before).some((e) => e.name === 'scan-file-added' && e.payload.filename === 'c.jpg'),
		`the rescan that adds c.jpg\n${run.output.stderr}`);
	await eventually(() => since(before).includes('face-progress'), `the face run after the new photo: ${JSON.stringify(since(before))}`);
	await quiet('the new photo');
	assert.ok(rescanLines().some((l) => l.startsWith(`[rescan] ${join(photos, 'trip')}:`)), run.output.stderr);

	// A renamed photo keeps being one photo, under its new name.
	before = events.length;
	renameSync(join(photos, 'trip', 'c.jpg'), join(photos, 'trip', 'renamed.jpg'));
	await eventually(() => {
		const now = Object.keys(mediaRows(libraryDb));
		return now.includes(join(photos, 'trip', 'renamed.jpg')) && !now.includes(join(photos, 'trip', 'c.jpg'));
	}, `the renamed row\n${run.output.stderr}`);
	await quiet('the rename');
	assert.notDeepEqual(since(before), [], 'the page was not told of the rename');

	// A deleted photo leaves the library, and the page is told.
	before = events.length;
	unlinkSync(join(photos, 'a.jpg'));
	await eventually(() => events.slice(before).some((e) => e.name === 'library-changed'), `library-changed after the deletion\n${run.output.stderr}`);
	assert.equal(mediaRows(libraryDb)[join(photos, 'a.jpg')], undefined);
	await quiet('the deletion');

	// A sidecar another program rewrote is imported.
	before = events.length;
	writeFileSync(join(photos, 'trip', '.ormela-vesk.json'), JSON.stringify({ version: 1, files: { 'b.jpg': { rating: 4 } } }));
	await eventually(() => events.slice(before).some((e) => e.name === 'library-changed'), `library-changed after the sidecar\n${run.output.stderr}`);
	assert.equal(mediaRows(libraryDb)[join(photos, 'trip', 'b.jpg')][1], 4);
	await quiet('the sidecar');

	// ---- a name that is not UTF-8: left out, its folder named, in the page's language ----
	const badName = (name) => Buffer.concat([Buffer.from(join(photos, 'trip') + '/'), Buffer.from(name, 'latin1')]);
	const failureFor = async (name, locale) => {
		const from = events.length;
		copyFileSync(join(photos, 'trip', 'b.jpg'), badName(name));
		const failure = await eventually(() => events.slice(from).find((e) => e.name === 'scan-failure'),
			`the scan failure for a name that is not UTF-8 (${locale})\n${run.output.stderr}`);
		assert.equal(failure.payload.kind, 'scan');
		assert.equal(failure.payload.root, join(photos, 'trip'));
		const reason = catalogue['indexer.names_not_utf8'][locale].split(/[（(]/)[0];
		assert.ok(failure.payload.message.startsWith(reason), failure.payload.message);
		assert.ok(failure.payload.message.includes(join(photos, 'trip')), failure.payload.message);
		assert.ok(run.output.stderr.includes('[scan] skipped a name that is not valid UTF-8: '), run.output.stderr);
		await quiet(`the name that is not UTF-8 (${locale})`);
	};
	await failureFor('caf\xe9.jpg', 'ja');
	const { options } = await call('get_app_options');
	await call('set_app_options', { options: { ...options, locale: 'en' }, deferRescan: true });
	await failureFor('na\xefve.jpg', 'en');
	assert.equal(Object.keys(mediaRows(libraryDb)).length, 2, 'names that are not UTF-8 are never stored');
});
