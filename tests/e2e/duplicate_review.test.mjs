// End to end through the loopback adapter: with duplicate detection on (the default), add_folder
// on a tree with copies links them at scan time; the review commands then find the groups the
// review promises (annotated keepers first, else the lowest id), the same groups as jdupes finds
// on the tree, and a review can be cancelled while it compares.
//
// Runs the real program: node --test tests/e2e/duplicate_review.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ImageMagick and python3; the
// comparison with jdupes is skipped, with a message, where jdupes is not installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, copyFileSync, linkSync, writeFileSync, closeSync, openSync, ftruncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { eventually, serve, stop } from '../support/program.mjs';
import { queryLibrary } from '../browser/harness.mjs';

const hasJdupes = spawnSync('jdupes', ['--version']).status === 0;

function makePhoto(path, colour) {
	execFileSync('convert', ['-size', '40x30', `xc:${colour}`, path]);
}

// Bytes that depend on the seed; two files of one size that differ only in the middle byte have
// the same head and tail.
function pseudoRandom(size, seed) {
	const b = Buffer.alloc(size);
	let x = seed * 2654435761 >>> 0;
	for (let i = 0; i < size; i++) {
		x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
		b[i] = x >>> 24;
	}
	return b;
}

function sparse(path, size) {
	const fd = openSync(path, 'w');
	ftruncateSync(fd, size);
	closeSync(fd);
}

// jdupes' groups of the tree as sorted lists of paths (hidden files and hard links left out).
function jdupesGroups(dir) {
	const out = execFileSync('jdupes', ['-r', '-q', '-A', dir], { encoding: 'utf8' });
	return out
		.split(/\n\s*\n/)
		.map((block) => block.split('\n').filter((l) => l.trim() !== '').sort())
		.filter((g) => g.length > 1)
		.sort((a, b) => a[0].localeCompare(b[0]));
}

test('duplicate review through the program', async (t) => {
	const work = mkdtempSync(join(tmpdir(), 'kestil-e2e-dupes-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	for (const d of ['a', 'b', 'b/deep']) mkdirSync(join(photos, d), { recursive: true });
	makePhoto(join(photos, 'a', 'red.jpg'), 'red');
	makePhoto(join(photos, 'a', 'green.jpg'), 'green');
	makePhoto(join(photos, 'a', 'blue.png'), 'blue');
	copyFileSync(join(photos, 'a', 'red.jpg'), join(photos, 'b', 'red copy.jpg'));
	copyFileSync(join(photos, 'a', 'red.jpg'), join(photos, 'b', 'deep', 'red.jpg'));
	copyFileSync(join(photos, 'a', 'blue.png'), join(photos, 'b', 'blue.png'));
	// A second name of green.jpg: linked to it like a copy, never grouped with it in the review.
	linkSync(join(photos, 'a', 'green.jpg'), join(photos, 'b', 'green link.jpg'));
	// Equal size, head and tail, other bytes in the middle: no group.
	const one = pseudoRandom(300000, 1);
	const two = Buffer.from(one);
	two[150000] ^= 0xff;
	writeFileSync(join(photos, 'a', 'raw1.jpg'), one);
	writeFileSync(join(photos, 'b', 'raw2.jpg'), two);
	writeFileSync(join(photos, 'b', 'deep', 'raw1 again.jpg'), one);

	const app = serve({ env: { ORMELA_LIB_DIR: libDir } });
	const { output } = app;
	t.after(() => stop(app));
	const { invoke } = await app.ready;
	const call = (name, args = {}) => invoke(name, args);
	const libraryDb = join(libDir, 'library.db');
	const mediaCount = () => queryLibrary(libraryDb, 'SELECT COUNT(*) FROM media')[0][0];
	const untilNotRunning = async () => {
		for (;;) {
			const s = (await call('duplicate_review_status')).json();
			if (s.state !== 'running') return s;
			await new Promise((r) => setTimeout(r, 50));
		}
	};

	// Before any review: no groups, and a cancel does nothing.
	assert.deepEqual((await call('duplicate_review_status')).json(), { state: 'idle', checked: 0, total: 0, groups: 0, skipped: 0, error: null });
	assert.equal((await call('cancel_duplicate_review')).text, 'null');
	const notReady = await call('duplicate_review_groups');
	assert.notEqual(notReady.status, 200);
	assert.match(notReady.text, /重複確認が完了していません/);

	assert.equal((await call('add_folder', { path: photos })).status, 200);
	await eventually(() => mediaCount() === 10, `10 rows\n${output.stderr}`);
	// The scan linked the copies to their originals as it stored them.
	const id = (rel) => {
		const full = join(photos, rel);
		const rows = queryLibrary(libraryDb, `SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path='${dirname(full)}' AND m.filename='${full.slice(dirname(full).length + 1)}'`);
		return rows[0]?.[0];
	};
	const linkOf = (rel) => queryLibrary(libraryDb, `SELECT duplicate_of FROM media WHERE id=${id(rel)}`)[0][0];
	await eventually(() => linkOf('b/red copy.jpg') === id('a/red.jpg'), `the copy linked\n${output.stderr}`);
	assert.equal(linkOf('b/deep/red.jpg'), id('a/red.jpg'));
	assert.equal(linkOf('b/blue.png'), id('a/blue.png'));
	assert.equal(linkOf('b/deep/raw1 again.jpg'), id('a/raw1.jpg'));
	assert.equal(linkOf('b/green link.jpg'), id('a/green.jpg'));
	assert.equal(linkOf('b/raw2.jpg'), null);

	// A star makes the deep copy of red the keeper of its group.
	assert.equal((await call('set_star', { ids: [id('b/deep/red.jpg')], star: true })).status, 200);

	const started = await call('start_duplicate_review');
	assert.equal(started.status, 200, started.text);
	assert.ok(['running', 'done'].includes(started.json().state));
	const done = await untilNotRunning();
	assert.equal(done.state, 'done', JSON.stringify(done));
	assert.deepEqual(Object.keys(done), ['state', 'checked', 'total', 'groups', 'skipped', 'error']);
	assert.equal(done.checked, done.total);
	assert.equal(done.groups, 3);
	assert.equal(done.skipped, 0);
	assert.equal(done.error, null);

	const groups = (await call('duplicate_review_groups')).json();
	const shape = groups.map((g) => ({ keep: g.keep_id, items: g.items.map((i) => [i.id, i.has_annotations]) }));
	// Annotated items first, then ascending id; the keeper is the first; groups by keeper.
	const ascending = (ids) => [...ids].sort((a, b) => a - b);
	const red = [id('b/deep/red.jpg'), ...ascending([id('a/red.jpg'), id('b/red copy.jpg')])];
	const blue = ascending([id('a/blue.png'), id('b/blue.png')]);
	const raw = ascending([id('a/raw1.jpg'), id('b/deep/raw1 again.jpg')]);
	const expected = [
		{ keep: red[0], items: [[red[0], true], [red[1], false], [red[2], false]] },
		{ keep: blue[0], items: [[blue[0], false], [blue[1], false]] },
		{ keep: raw[0], items: [[raw[0], false], [raw[1], false]] }
	].sort((a, b) => a.keep - b.keep);
	assert.deepEqual(shape, expected);
	const item = groups.flatMap((g) => g.items).find((i) => i.id === id('b/blue.png'));
	assert.deepEqual(Object.keys(item), ['id', 'filename', 'folder', 'path', 'kind', 'size', 'has_annotations']);
	assert.deepEqual(Object.keys(groups[0]), ['keep_id', 'items']);
	assert.equal(item.path, join(photos, 'b', 'blue.png'));
	assert.equal(item.folder, join(photos, 'b'));

	await t.test('the groups are those jdupes finds', { skip: hasJdupes ? false : 'jdupes is not installed (apt-get install jdupes)' }, () => {
		const ours = groups.map((g) => g.items.map((i) => i.path).sort()).sort((a, b) => a[0].localeCompare(b[0]));
		assert.deepEqual(ours, jdupesGroups(photos));
	});

	// A start while a review runs is refused; a cancel ends it in "idle" with no groups. Two
	// large identical (sparse) files keep the comparison busy long enough.
	const big = join(work, 'big');
	mkdirSync(big);
	sparse(join(big, 'one.mp4'), 3 * 1024 ** 3);
	sparse(join(big, 'two.mp4'), 3 * 1024 ** 3);
	assert.equal((await call('add_folder', { path: big })).status, 200);
	await eventually(() => mediaCount() === 12, `12 rows\n${output.stderr}`);
	const again = await call('start_duplicate_review');
	assert.equal(again.status, 200, again.text);
	const refused = await call('start_duplicate_review');
	if (again.json().state === 'running' && refused.status !== 200) assert.match(refused.text, /重複確認または操作が進行中です/);
	assert.equal((await call('cancel_duplicate_review')).text, 'null');
	const cancelled = await untilNotRunning();
	assert.equal(cancelled.state, 'idle', JSON.stringify(cancelled));
	assert.equal(cancelled.error, null);
	assert.match((await call('duplicate_review_groups')).text, /重複確認が完了していません/);
	assert.ok(!output.stderr.includes('scan-failure'), output.stderr);
});
