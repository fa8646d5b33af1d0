// End to end through the running program in serve mode: a library as a new user would try it,
// photos with stand-in faces (tests/support/faces) and plain-colour photos in the same folders,
// hostile files among them, faces found and one person named, automatic tags suggested by the tiny
// colour model (which rewrites the folders' sidecars). After a restart, whose start-up scan reads
// those sidecars again, every face keeps its id, box and person, and the named person's crop is
// the same picture.
//
// node --test tests/e2e/face_ids_restart.test.mjs after scripts/build.sh (KESTIL_BIN overrides the
// program, default build/kestil). Needs ImageMagick, python3 with python3-onnx and the auto-tag
// worker's packages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serve, stop, tempDir } from '../support/program.mjs';
import { listenEvents } from '../support/events.mjs';
import { queryLibrary } from '../browser/harness.mjs';

const { COLOURS, makeColourModel } = await import('../support/auto_tags/colour_model.mjs');
const python = process.env.ORMELA_AUTO_TAG_PYTHON || '/usr/bin/python3';
const people = ['rgb(255,160,0)', 'rgb(255,0,160)'];

// One face on grey; `x` places it so that no two photos are byte-identical copies.
function facePhoto(path, person, x) {
	execFileSync('convert', ['-size', '480x360', 'xc:rgb(128,128,128)', '-fill', person,
		'-draw', `circle ${x},180 ${x + 50},180`, '-quality', '95', path]);
}

function colourPhoto(path, colour, width) {
	execFileSync('convert', ['-size', `${width}x48`, `xc:rgb(${colour.rgb.join(',')})`, path]);
}

// Photos in two folders, faces and colours side by side, and files no decoder takes.
function makeLibrary(photos) {
	let n = 0;
	for (const folder of ['home', join('trips', 'sea')]) {
		const dir = join(photos, folder);
		mkdirSync(dir, { recursive: true });
		for (let i = 0; i < 4; i++) facePhoto(join(dir, `face-${i}.jpg`), people[i % 2], 150 + 20 * n++);
		for (const [i, colour] of [COLOURS[1], COLOURS[2]].entries()) colourPhoto(join(dir, `colour-${i}.jpg`), colour, 64 + 2 * n++);
		writeFileSync(join(dir, 'empty.jpg'), '');
		writeFileSync(join(dir, 'saved-page.jpg'), '<!DOCTYPE html><html><body>404</body></html>');
		writeFileSync(join(dir, 'header-only.heic'), Buffer.from('\0\0\0\x18ftypheic\0\0\0\0mif1heic', 'binary'));
		writeFileSync(join(dir, 'notes.nef'), 'not a raw file at all');
	}
}

function launch(lib, models, model) {
	const run = serve({
		env: {
			ORMELA_LIB_DIR: lib, ORMELA_FACE_ASSETS_DIR: models, ORMELA_AUTO_TAG_PYTHON: python,
			ORMELA_AUTO_TAG_MODEL_SOURCE: model, ORMELA_AUTO_TAG_MODEL_SHA256: undefined, ORMELA_AUTO_TAG_MODEL_SIZE: undefined,
			ORMELA_AUTO_TAG_MODEL_URL: undefined, ORMELA_AUTO_TAG_DEVICE: undefined, PIP_INDEX_URL: undefined, PIP_NO_INDEX: '1',
			OMP_NUM_THREADS: '1'
		}
	});
	return run.ready.then(async ({ origin, token, invoke }) => {
		const events = [];
		const abort = new AbortController();
		await listenEvents(origin, token, events, abort.signal);
		const call = async (name, args = {}) => {
			const { status, text } = await invoke(name, args);
			assert.equal(status, 200, `${name}: ${text}`);
			return JSON.parse(text);
		};
		const crop = async (faceId) => {
			const res = await fetch(`${origin}/t/${token}/face/${faceId}`);
			assert.equal(res.status, 200, `the crop of face ${faceId}`);
			return Buffer.from(await res.arrayBuffer());
		};
		return { run, events, abort, call, crop };
	});
}

async function finish(app) {
	app.abort.abort();
	const end = await stop(app.run);
	assert.deepEqual(end, { code: 0, signal: null }, app.run.output.stderr);
}

const faceRows = (lib) => queryLibrary(join(lib, 'library.db'), 'SELECT id, media_id, x, y, w, h, person_id, ignored FROM face ORDER BY id');
const scanLines = (app) => app.run.output.stderr.split('\n').filter((l) => /^\[scan\] .*: Stats \{/.test(l));

test('face ids, persons and crops survive a restart in a library with automatic tags and hostile files', { timeout: 420000 }, async (t) => {
	const work = tempDir('kestil-e2e-face-ids-');
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const models = join(work, 'faces');
	execFileSync('/usr/bin/python3', [join(repo, 'tests/support/faces/make_face_models.py'), models]);
	const model = join(work, 'model-source');
	makeColourModel(python, model);
	const photos = join(work, 'photos');
	makeLibrary(photos);
	const lib = join(work, 'lib');

	const first = await launch(lib, models, model);
	let named, faces, crop;
	try {
		const { call, events } = first;
		await call('add_folder', { path: photos });
		await eventually(() => events.find((e) => e.name === 'scan-progress' && e.payload.root === photos && e.payload.finished),
			`the scan of ${photos}\n${first.run.output.stderr}`);
		// The hostile files of the second folder are copies of the first's, listed once.
		const ids = await call('photo_ids_under_roots', { paths: [photos] });
		assert.equal(ids.length, 16, JSON.stringify(ids));

		assert.equal(await call('start_face_scan'), null);
		// The twelve pictures are analysed; the hostile files are not pictures and stay out.
		const scanned = await eventually(async () => {
			const s = await call('face_status');
			return !s.running && s.processed === 12 ? s : null;
		}, `the face scan\n${JSON.stringify(events.filter((e) => e.name === 'face-progress').at(-1))}`, 120000);
		assert.equal(scanned.detected, 8, JSON.stringify(scanned));
		assert.ok(events.some((e) => e.name === 'face-progress'), 'the face scan reported progress');
		const found = await call('list_people');
		assert.equal(found.length, 2, JSON.stringify(found));
		const heard = events.length;
		assert.equal(await call('name_person', { personId: found[0].id, name: 'Ann' }), null);
		await eventually(() => events.slice(heard).some((e) => e.name === 'people-changed'), 'people-changed after naming');
		named = (await call('list_people')).find((p) => p.name === 'Ann');
		crop = await first.crop(named.representative_face_id);

		// Automatic tags are suggested for the colour photos, and written into the same sidecars.
		assert.equal(await call('prepare_auto_tag_model'), null);
		assert.equal(await call('start_auto_tag_scan', { ids }), null);
		const tagged = await eventually(async () => {
			const s = await call('auto_tag_status');
			return !s.preparing && !s.running && s.done > 0 ? s : null;
		}, 'the auto-tag scan', 240000);
		assert.equal(tagged.ready, true, JSON.stringify(tagged));
		assert.ok((await call('auto_tag_counts', { ids })).suggested > 0, 'tags were suggested');
		faces = faceRows(lib);
		assert.equal(faces.length, 8);
		assert.doesNotMatch(first.run.output.stderr, /were not taken from its sidecar/);
	} finally {
		await finish(first);
	}

	const second = await launch(lib, models, model);
	try {
		const { call } = second;
		// The start-up scan reads the sidecars the automatic tags rewrote.
		const startScan = await eventually(() => scanLines(second)[0], `the start-up scan\n${second.run.output.stderr}`);
		assert.match(startScan, /sidecars: [1-9]/, 'the start-up scan read sidecars again');
		await eventually(async () => !(await call('face_status')).running, 'no face run after the start');
		assert.deepEqual(faceRows(lib), faces, 'every face kept its id, box, person and ignored mark');
		const again = (await call('list_people')).find((p) => p.name === 'Ann');
		assert.deepEqual(again, named);
		assert.ok((await second.crop(again.representative_face_id)).equals(crop), 'the named person\'s crop is the same picture');
		assert.doesNotMatch(second.run.output.stderr, /were not taken from its sidecar/);
	} finally {
		await finish(second);
	}
});
