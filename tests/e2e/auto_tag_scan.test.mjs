// Automatic tagging end to end through the running program, with a tiny model whose weights make a
// plain-colour photo embed next to the prompts that name its colour. One data directory is prepared
// once (from a local folder holding the model, Debian's interpreter) and used by every test here:
// - a scan asked for while the model is being prepared is queued and runs when it is ready: red
//   photos get the red concept, blue ones the blue one; the results reach the folder's sidecar and
//   a text query for a colour finds that colour's photos first;
// - the results survive a restart, and a library rebuilt from the folders takes them from the sidecar;
// - a stopped scan resumes where it stopped; while the user works in the library the scan holds
//   back; photos the scanner adds later are the only ones a new scan analyses.
//
// node --test tests/e2e/auto_tag_scan.test.mjs after scripts/build.sh (KESTIL_BIN overrides the
// program, default build/kestil). Needs ImageMagick and python3 with the worker's packages.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serve, stop, tempDir } from '../support/program.mjs';

const { COLOURS, makeColourModel } = await import('../support/auto_tags/colour_model.mjs');

const python = process.env.ORMELA_AUTO_TAG_PYTHON || '/usr/bin/python3';
const texts = JSON.parse(readFileSync(join(repo, 'common/catalogue/auto_tags.json'), 'utf8'));
const ja = (key, params = {}) => texts[key].ja.replace(/\{(\w+)\}/g, (_, name) => String(params[name]));

// Plain-colour JPEGs; each a little wider than the last, so no two files are byte-identical copies.
let widthSeed = 0;
function paint(dir, name, colour) {
	mkdirSync(dir, { recursive: true });
	const width = 64 + 2 * widthSeed++;
	execFileSync('convert', ['-size', `${width}x48`, `xc:rgb(${colour.rgb.join(',')})`, join(dir, name)]);
}

function sql(libDir, statement) {
	const script = 'import sqlite3, sys, json\nc = sqlite3.connect(sys.argv[1], timeout=10)\nprint(json.dumps(c.execute(sys.argv[2]).fetchall()))';
	return JSON.parse(execFileSync('python3', ['-c', script, join(libDir, 'library.db'), statement], { encoding: 'utf8' }));
}

function launch(libDir) {
	const run = serve({
		env: {
			ORMELA_LIB_DIR: libDir, ORMELA_AUTO_TAG_PYTHON: python, ORMELA_AUTO_TAG_MODEL_SOURCE: model,
			ORMELA_AUTO_TAG_MODEL_SHA256: undefined, ORMELA_AUTO_TAG_MODEL_SIZE: undefined,
			ORMELA_AUTO_TAG_MODEL_URL: undefined, ORMELA_AUTO_TAG_DEVICE: undefined, PIP_INDEX_URL: undefined, PIP_NO_INDEX: '1',
			ORMELA_PERF_AUTO_TAG_IMAGE_TRANSPORT: undefined,
			// The tiny model is quickest on one thread; many would only contend on a busy machine.
			OMP_NUM_THREADS: '1'
		}
	});
	const app = run.ready.then(({ invoke }) => ({
		run,
		call: async (name, args = {}) => {
			const reply = await invoke(name, args);
			assert.equal(reply.status, 200, `${name}: ${reply.text}`);
			return reply.json();
		}
	}));
	return app;
}

// Ends the program unless it already ended; either way it must have ended cleanly.
async function finish(app) {
	const { child } = app.run;
	const end = child.exitCode !== null || child.signalCode !== null ? { code: child.exitCode, signal: child.signalCode } : await stop(app.run);
	assert.deepEqual(end, { code: 0, signal: null }, app.run.output.stderr);
}

// Adds the folder and waits until the scanner has stored `count` photos under it.
async function addFolder(app, folder, count) {
	await app.call('add_folder', { path: folder });
	return await eventually(async () => {
		const ids = await app.call('photo_ids_under_roots', { paths: [folder] });
		return ids.length === count ? ids : null;
	}, `${count} photos under ${folder}`);
}

const idle = (app, what, ms = 120000) =>
	eventually(async () => {
		const s = await app.call('auto_tag_status');
		return !s.preparing && !s.running ? s : null;
	}, what, ms);

// The concept ids of each photo, by file name.
async function tagsByName(app, libDir, ids) {
	const names = new Map(sql(libDir, `SELECT id, filename FROM media WHERE id IN (${ids.join(',')})`));
	const out = {};
	for (const row of await app.call('list_auto_tags', { ids, locale: 'en' })) {
		(out[names.get(row.media_id)] ??= []).push(row.concept_id);
	}
	return out;
}

// Live processes whose command line names the data directory (the environment's interpreter
// running the worker).
function workersUnder(dir) {
	const found = [];
	for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
		try {
			const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
			const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
			if (cmdline.includes(dir) && stat[stat.lastIndexOf(')') + 2] !== 'Z') found.push(cmdline.replaceAll('\0', ' '));
		} catch {
			// gone meanwhile
		}
	}
	return found;
}

// Keeps telling the program that the user is working in the library, every 200 ms.
function keepInteracting(app) {
	let on = true;
	const loop = (async () => {
		while (on) {
			// Ends quietly once the program has gone.
			if (!(await app.call('notify_library_interaction').then(() => true, () => false))) return;
			await new Promise((r) => setTimeout(r, 200));
		}
	})();
	return async () => {
		on = false;
		await loop;
	};
}

const work = tempDir('kestil-e2e-autotag-scan-');
after(() => rmSync(work, { recursive: true, force: true }));
const model = join(work, 'model-source');
makeColourModel(python, model);
const lib = join(work, 'lib');
const colours = join(work, 'colours');
const byName = {};
for (const [i, c] of [COLOURS[0], COLOURS[1], COLOURS[0], COLOURS[2], COLOURS[1], COLOURS[0]].entries()) {
	const name = `${c.concept}-${i}.jpg`;
	paint(colours, name, c);
	byName[name] = c.concept;
}
const redNames = Object.keys(byName).filter((n) => byName[n] === 'red');
const blueNames = Object.keys(byName).filter((n) => byName[n] === 'blue');

test('a scan queued during the preparation tags each colour, writes the sidecar and serves searches', async () => {
	const app = await launch(lib);
	try {
		const ids = await addFolder(app, colours, 6);
		assert.equal(await app.call('prepare_auto_tag_model'), null);
		// The photos the scanner found wait for the preparation.
		assert.equal(await app.call('start_auto_tag_scan', { ids: [...ids, ids[0]] }), null);
		const queued = await app.call('auto_tag_status');
		assert.equal(queued.preparing, true, JSON.stringify(queued));
		assert.equal(queued.queued, true);

		await eventually(async () => (await app.call('auto_tag_status')).running, 'the queued scan starts', 120000);
		const end = await idle(app, 'the scan ends');
		const log = () => readFileSync(join(lib, 'auto-tags', 'worker.log'), 'utf8');
		assert.equal(end.ready, true);
		assert.equal(end.message, ja('autoTags.scanComplete'), `${JSON.stringify(end)}\n${log()}`);
		assert.deepEqual([end.done, end.total, end.failed, end.skipped, end.not_image], [6, 6, 0, 0, 0]);
		assert.equal(end.device, 'cpu');

		const tags = await tagsByName(app, lib, ids);
		for (const [name, concept] of Object.entries(byName)) assert.deepEqual(tags[name], [concept], `${name}: ${JSON.stringify(tags)}`);
		const counts = await app.call('auto_tag_counts', { ids });
		assert.equal(counts.completed, 6, JSON.stringify(counts));
		assert.equal(counts.suggested, 6);

		// The folder's sidecar carries each photo's snapshot.
		const sidecar = JSON.parse(readFileSync(join(colours, '.ormela-vesk.json'), 'utf8'));
		for (const [name, concept] of Object.entries(byName)) {
			const found = sidecar.files?.[name];
			assert.ok(found?.auto_tags, `${name} in ${JSON.stringify(sidecar)}`);
			assert.equal(found.auto_tags.model_key, 'kestil/ja-joint-embed-1@914f7f89142e33e77833254d9c9b90c3cef7303b');
			assert.deepEqual(found.auto_tags.tags.map((t) => [t.concept_id, t.status]), [[concept, 'suggested']]);
		}

		// A colour in words finds the photos of that colour first, in either language.
		const names = new Map(sql(lib, 'SELECT id, filename FROM media'));
		for (const [query, wanted] of [['red', redNames], ['青', blueNames]]) {
			const hits = await app.call('semantic_search', { query: `  ${query} ` });
			assert.equal(hits.length, 6, JSON.stringify(hits));
			assert.deepEqual(new Set(hits.slice(0, wanted.length).map((h) => names.get(h.media_id))), new Set(wanted), query);
			assert.ok(hits[0].score > 0.9 && hits[wanted.length].score < 0.5, JSON.stringify(hits));
		}
		// The searches leave the status telling of the latest scan: the tagging view shows no line of theirs.
		const searched = await app.call('auto_tag_status');
		assert.equal(searched.running, false);
		assert.equal(searched.message, ja('autoTags.scanComplete'));
		assert.deepEqual([searched.done, searched.total, searched.failed, searched.skipped, searched.not_image], [6, 6, 0, 0, 0]);
	} finally {
		await finish(app);
	}
});

test('the results survive a restart, and a library rebuilt from the folders takes them from the sidecar', async () => {
	const app = await launch(lib);
	try {
		const status = await app.call('auto_tag_status');
		assert.equal(status.ready, true);
		const ids = await app.call('photo_ids_under_roots', { paths: [colours] });
		const tags = await tagsByName(app, lib, ids);
		for (const [name, concept] of Object.entries(byName)) assert.deepEqual(tags[name], [concept]);
		const hits = await app.call('semantic_search', { query: 'red' });
		const names = new Map(sql(lib, 'SELECT id, filename FROM media'));
		assert.deepEqual(new Set(hits.slice(0, 3).map((h) => names.get(h.media_id))), new Set(redNames));
	} finally {
		await finish(app);
	}

	const rebuilt = join(work, 'rebuilt');
	const fresh = await launch(rebuilt);
	try {
		const ids = await addFolder(fresh, colours, 6);
		const tags = await eventually(async () => {
			const t = await tagsByName(fresh, rebuilt, ids);
			return Object.keys(t).length === 6 ? t : null;
		}, 'the tags imported from the sidecar');
		for (const [name, concept] of Object.entries(byName)) assert.deepEqual(tags[name], [concept]);
		// No model here: the tags came from the folder alone.
		assert.equal((await fresh.call('auto_tag_status')).ready, false);
	} finally {
		await finish(fresh);
	}
});

test('a stopped scan resumes where it stopped, holds back while the user works, and new photos are the only ones analysed', async () => {
	const many = join(work, 'many');
	for (let i = 0; i < 24; i++) paint(many, `photo-${String(i).padStart(2, '0')}.jpg`, COLOURS[i % 3]);
	const app = await launch(lib);
	try {
		const ids = await addFolder(app, many, 24);
		assert.equal(await app.call('start_auto_tag_scan', { ids }), null);
		let status;
		for (;;) {
			status = await app.call('auto_tag_status');
			if (status.done >= 2 || !status.running) break;
			await new Promise((r) => setTimeout(r, 10));
		}
		// The user's work holds the scan before its next photo, so the stop finds it part-way.
		await app.call('notify_library_interaction');
		assert.equal(await app.call('stop_auto_tag_scan'), null);
		const stopped = await idle(app, 'the stopped scan ends');
		assert.equal(stopped.message, ja('autoTags.scanStopped'), JSON.stringify(stopped));
		const completed = (await app.call('auto_tag_counts', { ids })).completed;
		assert.ok(completed >= 2 && completed < 24, `completed ${completed}`);

		// Started again while the user works in the library: the photos done are counted as done,
		// and nothing more is analysed until the library has been quiet for a moment.
		const quiet = keepInteracting(app);
		let held;
		try {
			assert.equal(await app.call('start_auto_tag_scan', { ids }), null);
			held = await eventually(async () => {
				const s = await app.call('auto_tag_status');
				return s.total === 24 ? s : null;
			}, 'the resumed scan selects its photos');
			assert.equal(held.done, completed, JSON.stringify(held));
			assert.equal(held.message, ja('autoTags.scanQueue', { count: 24 - completed }));
			await new Promise((r) => setTimeout(r, 4000));
			const still = await app.call('auto_tag_status');
			assert.equal(still.running, true);
			assert.equal(still.done, completed, JSON.stringify(still));
		} finally {
			await quiet();
		}
		const resumed = await idle(app, 'the resumed scan ends');
		assert.equal(resumed.message, ja('autoTags.scanComplete'), JSON.stringify(resumed));
		assert.equal(resumed.done, 24);
		assert.equal((await app.call('auto_tag_counts', { ids })).completed, 24);

		// Photos the scanner adds later: a new scan over the whole folder analyses those alone.
		for (let i = 24; i < 27; i++) paint(many, `photo-${i}.jpg`, COLOURS[0]);
		const all = await eventually(async () => {
			const now = await app.call('photo_ids_under_roots', { paths: [many] });
			return now.length === 27 ? now : null;
		}, 'the watcher stores the new photos');
		const again = keepInteracting(app);
		try {
			assert.equal(await app.call('start_auto_tag_scan', { ids: all }), null);
			const next = await eventually(async () => {
				const s = await app.call('auto_tag_status');
				return s.total === 27 ? s : null;
			}, 'the new scan selects its photos');
			assert.equal(next.done, 24, JSON.stringify(next));
			assert.equal(next.message, ja('autoTags.scanQueue', { count: 3 }));
		} finally {
			await again();
		}
		const done = await idle(app, 'the new scan ends');
		assert.equal(done.done, 27, JSON.stringify(done));
		const newIds = all.filter((id) => !ids.includes(id));
		const tags = await tagsByName(app, lib, newIds);
		assert.deepEqual(Object.values(tags), [['red'], ['red'], ['red']]);

		// A shutdown while a scan waits for the user ends it, its worker included, at once.
		paint(many, 'photo-27.jpg', COLOURS[1]);
		const last = await eventually(async () => {
			const now = await app.call('photo_ids_under_roots', { paths: [many] });
			return now.length === 28 ? now : null;
		}, 'the watcher stores the last photo');
		const hold = keepInteracting(app);
		assert.equal(await app.call('start_auto_tag_scan', { ids: last }), null);
		await eventually(() => workersUnder(lib).length > 0, 'the scan worker runs');
		const began = Date.now();
		const end = await stop(app.run);
		await hold();
		assert.deepEqual(end, { code: 0, signal: null }, app.run.output.stderr);
		assert.ok(Date.now() - began < 10000, `the exit took ${Date.now() - began} ms`);
		assert.deepEqual(workersUnder(lib), []);
	} finally {
		await finish(app);
	}
});
