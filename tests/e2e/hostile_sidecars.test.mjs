// End to end with the real program: folders whose sidecar is hostile (nested 50,000 levels, a FIFO,
// a link to /dev/zero, 200 MB, 100,000 faces for one photo) are scanned at start. The program stays
// up and answers, every folder's photos are listed, each hostile folder is named in a "scan-failure"
// event (which reaches a listener that came only after the scan), a sidecar writer's leftover
// temporary file is cleared away, a rating in such a folder fails with its reason instead of
// crashing, and SIGTERM ends the program within a second.
//
// Sidecars whose values cost many times their size (millions of empty objects, one long string) are
// read within a bound on memory, and a rating in a folder whose sidecar the writer will not hold
// fails at once with its reason in the log. Records a sidecar holds that the library would refuse
// (an edit the edit commands refuse, a person's name longer than naming allows) drop only
// themselves, and the page is told which file held them.
//
// Runs the real program: node --test tests/e2e/hostile_sidecars.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ImageMagick and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
	closeSync,
	existsSync,
	mkdirSync,
	openSync,
	readFileSync,
	statSync,
	symlinkSync,
	writeFileSync,
	writeSync,
	rmSync
} from 'node:fs';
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

// The program in serve mode on the library `libDir`, ended after the test if it is still running.
async function startProgram(t, libDir) {
	const run = serve({ env: { ORMELA_LIB_DIR: libDir } });
	t.after(async () => {
		if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGKILL');
		await run.exited;
	});
	const { origin, token } = await run.ready;
	const call = (name, args = {}) => shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
	return { run, output: run.output, origin, token, call };
}

// The program's peak resident memory so far, in MiB.
function peakMemoryMiB(pid) {
	const kib = Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+) kB/m)[1]);
	return kib / 1024;
}

// A sidecar of about `megabytes` MB whose unknown member "junk" holds `unit` repeated, written in
// pieces.
function writeJunkSidecar(path, rating, megabytes, open, unit, close) {
	const fd = openSync(path, 'w');
	writeSync(fd, `{"files":{"a.jpg":{"rating":${rating}}},"junk":${open}`);
	const chunk = Array(1 << 16).fill(unit).join(unit === 'x' ? '' : ',');
	const separator = unit === 'x' ? '' : ',';
	let written = 0;
	for (let first = true; written < megabytes << 20; first = false) written += writeSync(fd, (first ? '' : separator) + chunk);
	writeSync(fd, `${close},"version":1}`);
	closeSync(fd);
	return statSync(path).size;
}

test('sidecars whose values cost many times their size are read within bounds; a write the writer refuses fails at once', async (t) => {
	const work = tempDir('kestil-e2e-costly-');
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	mkdirSync(libDir);
	const folders = { objects: 1, objects2: 2, string: 3 };
	let largest = 0;
	for (const [folder, rating] of Object.entries(folders)) {
		mkdirSync(join(photos, folder), { recursive: true });
		makePhoto(join(photos, folder, 'a.jpg'), ['red', 'green', 'blue'][rating - 1]);
		const sidecar = join(photos, folder, SIDECAR);
		const size =
			folder === 'string'
				? writeJunkSidecar(sidecar, rating, 64, '"', 'x', '"')
				: writeJunkSidecar(sidecar, rating, 64, '[', '{}', ']');
		largest = Math.max(largest, size / (1 << 20));
	}

	const { run, output, call } = await startProgram(t, libDir);
	const pid = run.child.pid;
	const atStart = peakMemoryMiB(pid);

	// The scan reads each sidecar's rating and skips the member it does not know, without building it.
	const scanStart = Date.now();
	assert.equal((await call('add_folder', { path: photos })).status, 200);
	await eventually(
		() => /^\[scan\] .*photos: Stats \{/m.test(output.stderr),
		`the end of the scan of the added folder\n${output.stderr}`,
		60000
	);
	const scanSeconds = (Date.now() - scanStart) / 1000;
	const libraryDb = join(libDir, 'library.db');
	const rows = queryLibrary(
		libraryDb,
		'SELECT f.path, m.rating FROM media m JOIN folder f ON f.id = m.folder_id ORDER BY 1'
	);
	assert.deepEqual(
		rows,
		Object.entries(folders).map(([f, rating]) => [join(photos, f), rating])
	);
	assert.doesNotMatch(output.stderr, /sidecar of .* not imported/);
	const afterScan = peakMemoryMiB(pid) - atStart;
	console.log(`[report] scan of three ${Math.round(largest)} MiB sidecars: ${scanSeconds.toFixed(1)} s, peak +${afterScan.toFixed(0)} MiB`);
	assert.ok(afterScan < 3 * largest, `the scan raised the peak memory by ${afterScan.toFixed(0)} MiB`);

	// A rating in a folder whose sidecar the writer would have to build whole fails at once, with a
	// translated reason in the log; the database keeps the rating and the sidecar stays as it was.
	const [[objectsId]] = queryLibrary(
		libraryDb,
		`SELECT m.id FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.path = '${join(photos, 'objects')}'`
	);
	const before = statSync(join(photos, 'objects', SIDECAR));
	const writeStart = Date.now();
	const rated = await call('set_rating', { ids: [objectsId], rating: 5 });
	const writeSeconds = (Date.now() - writeStart) / 1000;
	assert.deepEqual({ status: rated.status, text: rated.text }, { status: 200, text: JSON.stringify([join(photos, 'objects')]) });
	assert.ok(writeSeconds < 5, `the refused write took ${writeSeconds} s`);
	await eventually(
		() => output.stderr.includes(`[library] sidecar of ${join(photos, 'objects')} not written: ${ja('sidecar.too_many_values')}`),
		`the logged reason of the refused write\n${output.stderr}`,
		10000
	);
	assert.equal(statSync(join(photos, 'objects', SIDECAR)).mtimeMs, before.mtimeMs);
	assert.deepEqual(queryLibrary(libraryDb, `SELECT rating FROM media WHERE id = ${objectsId}`), [[5]]);

	// The long string costs its own size: the sidecar is rewritten with it.
	const [[stringId]] = queryLibrary(
		libraryDb,
		`SELECT m.id FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.path = '${join(photos, 'string')}'`
	);
	assert.deepEqual(await call('set_rating', { ids: [stringId], rating: 4 }).then((r) => r.text), '[]');
	const rewritten = readFileSync(join(photos, 'string', SIDECAR), 'utf8');
	assert.ok(rewritten.startsWith('{\n  "files": {\n    "a.jpg": {\n      "rating": 4\n    }\n  },\n  "junk": "xxx'));
	const afterWrites = peakMemoryMiB(pid) - atStart;
	console.log(`[report] refused write ${writeSeconds.toFixed(1)} s; peak +${afterWrites.toFixed(0)} MiB after the writes`);
	assert.ok(afterWrites < 400, `the writes raised the peak memory by ${afterWrites.toFixed(0)} MiB`);

	assert.deepEqual(await stop(run), { code: 0, signal: null }, output.stderr);
});

// A square of `count` retouch spots.
function retouchSpots(count) {
	return Array.from({ length: count }, (_, i) => [0.5, 0.5, 0.4, 0.4, 0.01 + (i % 7) / 1000]);
}

test('records a sidecar holds that the library would refuse drop only themselves, and the page is told', async (t) => {
	const work = tempDir('kestil-e2e-records-');
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	mkdirSync(join(photos, 'trip'), { recursive: true });
	mkdirSync(libDir);
	for (const [name, colour] of [['a.jpg', 'red'], ['b.jpg', 'green'], ['c.jpg', 'blue']])
		makePhoto(join(photos, 'trip', name), colour);
	const identity = (name) => {
		const st = statSync(join(photos, 'trip', name), { bigint: true });
		return `"size":${st.size},"mtime_ns":${st.mtimeNs}`;
	};
	const longName = 'な'.repeat(200) + 'x';
	const face = (key, name, x) =>
		`{"person_key":"${key}","name":${JSON.stringify(name)},"bbox":[${x},0.1,0.2,0.2],"embedding":[0.6,0.8],"ignored":false}`;
	const sidecar = {
		files: {
			// An edit the edit commands refuse: more retouch spots than they take.
			'a.jpg': { rating: 3, edit: { retouch: retouchSpots(20000) } },
			// A person's name longer than naming allows, beside a face of another person.
			'b.jpg': {
				rating: 2,
				face_scan: `@FACES@`
			},
			// An edit within every bound.
			'c.jpg': { edit: { fill: 0.5 } }
		},
		version: 1
	};
	const faces = `{${identity('b.jpg')},"model_rev":1,"faces":[${face('k-long', longName, 0.1)},${face('k-anna', 'Anna', 0.5)}]}`;
	writeFileSync(join(photos, 'trip', SIDECAR), JSON.stringify(sidecar).replace('"@FACES@"', faces));

	const { run, output, origin, token, call } = await startProgram(t, libDir);
	const events = [];
	const abort = new AbortController();
	t.after(() => abort.abort());
	await listenEvents(origin, token, events, abort.signal);

	assert.equal((await call('add_folder', { path: photos })).status, 200);
	await eventually(
		() => /^\[scan\] .*photos: Stats \{/m.test(output.stderr),
		`the end of the scan of the added folder\n${output.stderr}`
	);
	const libraryDb = join(libDir, 'library.db');
	const folder = join(photos, 'trip');

	// The refused edit drops alone: the photo keeps its rating, has no edit, and its neighbour's
	// edit goes in.
	assert.deepEqual(
		queryLibrary(libraryDb, 'SELECT filename, rating, edit FROM media ORDER BY filename'),
		[
			['a.jpg', 3, null],
			['b.jpg', 2, null],
			['c.jpg', 0, '{"fill":0.5}']
		]
	);
	// The over-long name is kept cut to the longest a name may be; the photo's other face is kept too.
	assert.deepEqual(
		queryLibrary(libraryDb, 'SELECT p.person_key, p.name FROM face f JOIN person p ON p.id = f.person_id ORDER BY 1'),
		[
			['k-anna', 'Anna'],
			['k-long', 'な'.repeat(200)]
		]
	);

	// The page is told which file held each, in its language, and the log says the same.
	const failure = await eventually(
		() => events.find((e) => e.name === 'scan-failure' && e.payload.root === folder),
		`a scan-failure for ${folder}\n${JSON.stringify(events)}`
	);
	assert.equal(failure.payload.kind, 'scan');
	assert.ok(failure.payload.message.startsWith(ja('indexer.sidecar_entries_refused', { folder, error: '' })), failure.payload.message);
	assert.ok(failure.payload.message.includes(ja('sidecar.edit_refused', { file: 'a.jpg', error: 'retouch: invalid length 20000' })), failure.payload.message);
	assert.ok(failure.payload.message.includes(ja('face.sidecar_name_shortened', { file: 'b.jpg', max: 200 })), failure.payload.message);
	assert.match(output.stderr, new RegExp(`^\\[scan\\] sidecar of ${folder} imported without some entries: `, 'm'));
	assert.doesNotMatch(output.stderr, /not imported/);

	assert.deepEqual(await stop(run), { code: 0, signal: null }, output.stderr);
});
