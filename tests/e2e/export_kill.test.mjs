// The running program killed during exports, again and again: photos rendered and clips copied
// or re-encoded by ffmpeg, the program ended with SIGKILL at a random moment of the export.
// After every kill each file under a name the user sees in the export folder is whole (a photo
// decodes to its last row, a copied clip holds the source's bytes, a re-encoded one decodes to
// its end): none is empty or half-written. The program started again clears what the killed
// export left (its private folder, its record in the data folder) by itself, before any export
// goes to that folder again, and says nothing of leftovers it could not remove.
//
// node --test tests/e2e/export_kill.test.mjs after scripts/build.sh (KESTIL_BIN overrides the
// program, default build/kestil). Needs ffmpeg, ffprobe, ImageMagick and python3 with PIL.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, serve, stop, tempDir } from '../support/program.mjs';
import { mediaIds } from '../support/library_rows.mjs';
import { listenEvents } from '../support/events.mjs';

const KILLS = 20;
// The export's private folders (".kestil-export-" ones are an earlier version's).
const PRIVATE = /^\.kestil-(staging|export)-/;

const sha = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

// Names of photos that do not decode to their last row (python3 with PIL, which refuses a cut file).
function brokenPhotos(paths) {
	if (!paths.length) return [];
	const script = [
		'import sys',
		'from PIL import Image',
		'for p in sys.argv[1:]:',
		'    try:',
		'        Image.open(p).load()',
		'    except Exception as e:',
		'        print(p)'
	].join('\n');
	const out = execFileSync('/usr/bin/python3', ['-c', script, ...paths], { encoding: 'utf8', timeout: 60000 });
	return out.split('\n').filter(Boolean);
}

// Whether ffmpeg decodes the whole clip without a word of complaint.
function wholeClip(path) {
	const r = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', path, '-f', 'null', '-'], { encoding: 'utf8', timeout: 60000 });
	return r.status === 0 && r.stderr.trim() === '';
}

// Every file under a name the user sees: whole, whatever the kill interrupted. A file keeps its
// bytes once it has its name, so each is checked once (`seen` holds those checked before).
function checkFolder(out, sources, round, seen = new Set()) {
	const visible = readdirSync(out).filter((n) => !PRIVATE.test(n) && !seen.has(n));
	for (const n of visible) seen.add(n);
	const photos = visible.filter((n) => n.endsWith('.jpg')).map((n) => join(out, n));
	assert.deepEqual(brokenPhotos(photos), [], `round ${round}: photos that are empty or cut`);
	for (const name of visible.filter((n) => !n.endsWith('.jpg'))) {
		const path = join(out, name);
		if (name.endsWith('.avi')) assert.equal(sha(path), sources.copy, `round ${round}: ${name} is not the source's bytes`);
		else assert.ok(wholeClip(path), `round ${round}: ${name} does not decode to its end`);
	}
	return readdirSync(out).some((n) => PRIVATE.test(n));
}

test('an export killed at any moment leaves no empty or cut file, and the next start clears up', { timeout: 900000 }, async (t) => {
	const work = tempDir('kestil-e2e-export-kill-');
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const lib = join(work, 'lib');
	const media = join(work, 'media');
	const records = join(lib, 'export-records');
	mkdirSync(media, { recursive: true });
	for (let i = 0; i < 6; i++)
		execFileSync('convert', ['-size', '2400x1600', 'plasma:', '-quality', '95', join(media, `p${i}.jpg`)], { timeout: 60000 });
	const ff = (args) => execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { timeout: 120000 });
	// A large clip that is copied as it is, and one that the stored rotation makes ffmpeg re-encode.
	ff(['-f', 'lavfi', '-i', 'testsrc=size=1920x1080:rate=30:duration=4', '-c:v', 'mjpeg', '-q:v', '2', join(media, 'copy.avi')]);
	ff(['-f', 'lavfi', '-i', 'testsrc=size=640x480:rate=30:duration=10', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(media, 'turn.mp4')]);
	const sources = { copy: sha(join(media, 'copy.avi')) };

	let app = serve({ env: { ORMELA_LIB_DIR: lib } });
	t.after(() => stop(app, 'SIGKILL'));
	let { invoke } = await app.ready;
	const call = async (name, args) => {
		const r = await invoke(name, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return JSON.parse(r.text);
	};
	await call('add_folder', { path: media });
	const ids = await eventually(() => {
		const found = mediaIds(join(lib, 'library.db'));
		return Object.keys(found).length === 8 ? found : null;
	}, `eight media rows\n${app.output.stderr}`, 120000);
	await call('rotate', { ids: [ids['turn.mp4']], delta: 90 });
	const batches = {
		photos: Array.from({ length: 6 }, (_, i) => ids[`p${i}.jpg`]),
		clips: [ids['copy.avi'], ids['turn.mp4']]
	};

	// How long each export takes when nothing stops it: the kills fall inside that time.
	const took = {};
	for (const [kind, batch] of Object.entries(batches)) {
		const events = [];
		const listening = new AbortController();
		const { origin, token } = await app.ready;
		await listenEvents(origin, token, events, listening.signal);
		const out = join(work, `whole-${kind}`);
		const started = Date.now();
		assert.deepEqual(await call('export', { ids: batch, dir: out, max: 0, quality: 95 }), [batch.length, []]);
		took[kind] = Date.now() - started;
		await eventually(() => events.filter((e) => e.name === 'export-progress').length === batch.length,
			`${kind}: one export-progress per item`);
		listening.abort();
		assert.equal(checkFolder(out, sources, 'whole'), false, `${kind}: no private folder after the export`);
		assert.deepEqual(readdirSync(records), [], `${kind}: the record goes with the export`);
	}

	const interrupted = { photos: 0, clips: 0 };
	const seen = { photos: new Set(), clips: new Set() };
	for (let round = 1; round <= 2 * KILLS; round++) {
		const kind = round % 2 ? 'photos' : 'clips';
		const out = join(work, `out-${kind}`);
		const exporting = invoke('export', { ids: batches[kind], dir: out, max: 0, quality: 95 }).catch(() => null);
		await new Promise((r) => setTimeout(r, Math.random() * took[kind]));
		app.child.kill('SIGKILL');
		await app.exited;
		await exporting;
		if (existsSync(out) && checkFolder(out, sources, round, seen[kind])) interrupted[kind] += 1;

		// The next start clears the killed export's leftovers by itself.
		app = serve({ env: { ORMELA_LIB_DIR: lib } });
		({ invoke } = await app.ready);
		await eventually(() => (!existsSync(out) || !readdirSync(out).some((n) => PRIVATE.test(n))) &&
			readdirSync(records).length === 0, `round ${round}: the start clears the private folder and the record`, 30000);
		assert.doesNotMatch(app.output.stderr, /\[export\] could not/, `round ${round}: ${app.output.stderr}`);
	}
	// Many kills must have caught an export at work (it left its private folder), or this test
	// proves nothing; the others fell just before the export began or after it ended.
	for (const kind of ['photos', 'clips'])
		assert.ok(interrupted[kind] >= KILLS / 4, `${kind}: only ${interrupted[kind]} of ${KILLS} kills caught the export at work`);
	console.log(`kills that caught an export at work: photos ${interrupted.photos}/${KILLS}, clips ${interrupted.clips}/${KILLS}`);

	const end = await stop(app);
	assert.equal(end.code, 0, app.output.stderr);
});
