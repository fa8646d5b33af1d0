// End to end with the real program: folders whose sidecar is hostile (nested 50,000 levels, a FIFO,
// a link to /dev/zero, 200 MB, 100,000 faces for one photo) are scanned at start. The program stays
// up and answers, every folder's photos are listed, each hostile folder is named in a "scan-failure"
// event (which reaches a listener that came only after the scan), a sidecar writer's leftover
// temporary file is cleared away, a rating in such a folder fails with its reason instead of
// crashing, and SIGTERM ends the program within a second.
//
// Runs the real program: node --test tests/e2e/hostile_sidecars.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ImageMagick and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, symlinkSync, writeFileSync, writeSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serve, shellCall, stop, tempDir } from '../support/program.mjs';
import { listenEvents } from '../support/events.mjs';
import { queryLibrary } from '../browser/harness.mjs';

const catalogue = JSON.parse(readFileSync(join(repo, 'common', 'catalogue', 'messages.json'), 'utf8'));
const SIDECAR = '.ormela-vesk.json';

// The program starts in Japanese; its texts are the catalogue's.
const ja = (key, args = {}) => catalogue[key].ja.replace(/\{(\w+)\}/g, (_, name) => args[name]);

function makePhoto(path, colour) {
	execFileSync('convert', ['-size', '32x24', `xc:${colour}`, path]);
}

// A valid sidecar of about `megabytes` MB, written in pieces so the test holds little of it.
function writeLargeSidecar(path, megabytes) {
	const fd = openSync(path, 'w');
	writeSync(fd, '{"files":{"a.jpg":{"rating":5}},"padding":"');
	const chunk = 'x'.repeat(1 << 20);
	for (let i = 0; i < megabytes; ++i) writeSync(fd, chunk);
	writeSync(fd, '","version":1}');
	closeSync(fd);
}

function faceListSidecar(count) {
	const face = '{"person_key":null,"name":null,"bbox":[0.1,0.1,0.2,0.2],"embedding":[0.5],"ignored":false}';
	const faces = new Array(count).fill(face).join(',');
	return `{"files":{"a.jpg":{"rating":3,"face_scan":{"size":1,"mtime_ns":1,"model_rev":1,"faces":[${faces}]}}},"version":1}`;
}

test('hostile sidecars scanned at start neither stop, hang nor exhaust the program', async (t) => {
	const work = tempDir('kestil-e2e-hostile-');
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	const hostile = ['deep', 'fifo', 'zero', 'large', 'faces'];
	for (const [i, folder] of [...hostile, 'good'].entries()) {
		mkdirSync(join(photos, folder), { recursive: true });
		makePhoto(join(photos, folder, 'a.jpg'), ['red', 'green', 'blue', 'yellow', 'cyan', 'magenta'][i]);
	}
	writeFileSync(
		join(photos, 'deep', SIDECAR),
		'{"files":{"a.jpg":{"rating":2,"x":' + '['.repeat(50000) + ']'.repeat(50000) + '}}}'
	);
	execFileSync('mkfifo', [join(photos, 'fifo', SIDECAR)]);
	symlinkSync('/dev/zero', join(photos, 'zero', SIDECAR));
	writeLargeSidecar(join(photos, 'large', SIDECAR), 200);
	writeFileSync(join(photos, 'faces', SIDECAR), faceListSidecar(100000));
	writeFileSync(join(photos, 'good', SIDECAR), '{"files":{"a.jpg":{"rating":4}},"version":1}');
	// What a sidecar writer killed before its rename leaves behind.
	const leftover = join(photos, 'good', `${SIDECAR}.999999999-1.tmp`);
	writeFileSync(leftover, '{"files":{}}');

	mkdirSync(libDir);
	writeFileSync(join(libDir, 'roots.json'), JSON.stringify({ version: 1, roots: [{ path: photos, policy: 'always' }] }));

	const run = serve({ env: { ORMELA_LIB_DIR: libDir } });
	const output = run.output;
	t.after(async () => {
		if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGKILL');
		await run.exited;
		// A test that failed on a blocked read must not leave the FIFO's reader behind.
		if (existsSync(join(photos, 'fifo', SIDECAR))) closeSync(openSync(join(photos, 'fifo', SIDECAR), 'r+'));
	});
	const { origin, token } = await run.ready;
	const call = async (name, args = {}) => {
		const { status, text } = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		return { status, text };
	};

	// The start-up scan of the root ends, with every folder's photo stored and each hostile folder
	// named in the log.
	const libraryDb = join(libDir, 'library.db');
	await eventually(
		() => /^\[scan\] .*photos: Stats \{/m.test(output.stderr),
		`the end of the start-up scan\n${output.stderr}`
	);
	assert.equal(run.child.exitCode, null, `the program ended: ${output.stderr}`);
	for (const folder of hostile) {
		assert.match(output.stderr, new RegExp(`^\\[scan\\] sidecar of ${join(photos, folder)} not imported: `, 'm'));
	}
	const rows = queryLibrary(
		libraryDb,
		'SELECT f.path, m.filename, m.rating FROM media m JOIN folder f ON f.id = m.folder_id ORDER BY 1'
	);
	assert.deepEqual(
		rows,
		['deep', 'faces', 'fifo', 'good', 'large', 'zero'].map((f) => [join(photos, f), 'a.jpg', f === 'good' ? 4 : 0])
	);
	assert.ok(!existsSync(leftover), 'the leftover temporary file is still there');

	// The program answers; the page that listens only now is still told which folders failed at
	// the start-up scan and why.
	assert.deepEqual(await call('shutdown_status'), { status: 200, text: '{"phase":"idle","message":null}' });
	const events = [];
	const abort = new AbortController();
	t.after(() => abort.abort());
	await listenEvents(origin, token, events, abort.signal);
	const failures = () => events.filter((e) => e.name === 'scan-failure').map((e) => e.payload);
	await eventually(() => failures().length >= hostile.length, `five scan failures\n${JSON.stringify(events)}`);
	const reasons = {
		deep: ja('sidecar.too_deep', { limit: 64 }),
		fifo: ja('sidecar.not_regular_file'),
		zero: ja('sidecar.not_regular_file'),
		large: ja('sidecar.too_large', { limit: 128 }),
		faces: ja('sidecar.invalid_face_data')
	};
	for (const folder of hostile) {
		const failure = failures().find((f) => f.root === join(photos, folder));
		assert.ok(failure, `no scan failure for ${folder}: ${JSON.stringify(failures())}`);
		assert.equal(failure.kind, 'scan');
		assert.ok(failure.message.includes(reasons[folder]), failure.message);
	}
	assert.equal(failures().length, hostile.length, JSON.stringify(failures()));
	assert.equal(output.stderr.match(/^\[scan\] .*photos: Stats \{/gm).length, 1, 'only the start-up scan ran');

	// A rating in the folder whose sidecar nests too deep names that folder as failed; nothing crashes.
	const [[deepId]] = queryLibrary(
		libraryDb,
		`SELECT m.id FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.path = '${join(photos, 'deep')}'`
	);
	const rated = await call('set_rating', { ids: [deepId], rating: 3 });
	assert.deepEqual(rated, { status: 200, text: JSON.stringify([join(photos, 'deep')]) });
	assert.deepEqual(await call('shutdown_status'), { status: 200, text: '{"phase":"idle","message":null}' });

	const stopping = Date.now();
	const end = await stop(run);
	const took = Date.now() - stopping;
	assert.deepEqual(end, { code: 0, signal: null }, output.stderr);
	assert.ok(took < 1000, `SIGTERM took ${took} ms`);
});
