// End to end through the running program in serve mode, with the stand-in face models that
// tests/support/faces/make_face_models.py writes (a red disc is a face; its shade tells people apart):
// a scanned folder, start_face_scan, then list_people shows the two painted people, their faces
// come through the face protocol, naming one is heard as "people-changed", and the program ends 0.
//
// node --test tests/e2e/face_people.test.mjs after scripts/build.sh (KESTIL_BIN overrides the
// program, default build/kestil). Needs ImageMagick and Debian's python3 with python3-onnx.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serveWithEvents, stop, tempDir } from '../support/program.mjs';

const ann = 'rgb(255,160,0)';
const bob = 'rgb(255,0,160)';

// One face near the middle; `x` places it, so that no two photos are byte-identical copies.
function facePhoto(path, person, x) {
	execFileSync('convert', ['-size', '480x360', 'xc:rgb(128,128,128)', '-fill', person,
		'-draw', `circle ${x},180 ${x + 50},180`, '-quality', '95', path]);
}

test('a scanned folder, a face scan, and the two painted people', async (t) => {
	const work = tempDir('kestil-e2e-faces-');
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const models = join(work, 'faces');
	execFileSync('/usr/bin/python3', [join(repo, 'tests/support/faces/make_face_models.py'), models]);
	const photos = join(work, 'photos');
	mkdirSync(join(photos, 'trip'), { recursive: true });
	facePhoto(join(photos, 'ann1.jpg'), ann, 220);
	facePhoto(join(photos, 'trip', 'ann2.jpg'), ann, 250);
	facePhoto(join(photos, 'bob1.jpg'), bob, 230);
	facePhoto(join(photos, 'trip', 'bob2.jpg'), bob, 260);

	const { app: run, origin, token, events, call } = await serveWithEvents(t, {
		env: { ORMELA_LIB_DIR: join(work, 'lib'), ORMELA_FACE_ASSETS_DIR: models }
	});
	t.after(async () => {
		const end = await stop(run);
		assert.deepEqual(end, { code: 0, signal: null }, run.output.stderr);
	});

	const before = await call('face_status');
	assert.equal(before.available, true, JSON.stringify(before));
	assert.equal(before.running, false);

	await call('add_folder', { path: photos });
	await eventually(() => events.find((e) => e.name === 'scan-progress' && e.payload.root === photos && e.payload.finished),
		`the scan of ${photos}\n${run.output.stderr}`);
	assert.equal(await call('start_face_scan'), null);
	const done = await eventually(async () => {
		const s = await call('face_status');
		return !s.running && s.processed === 4 ? s : null;
	}, `four photos analysed\n${JSON.stringify(events.filter((e) => e.name === 'face-progress').at(-1))}`);
	assert.deepEqual(done, {
		available: true, running: false, processed: 4, total: 4, detected: 4, failed: 0, error: null, provider: 'CPU', waiting: null, unavailable: null
	});
	assert.ok(events.some((e) => e.name === 'face-progress' && e.payload.running), 'progress was reported');

	const people = await call('list_people');
	assert.equal(people.length, 2, JSON.stringify(people));
	for (const p of people) {
		assert.equal(p.name, null);
		assert.equal(p.face_count, 2);
		assert.equal(p.photo_count, 2);
	}

	// A face crop: a JPEG the webview must not keep, for this origin only.
	const face = await fetch(`${origin}/t/${token}/face/${people[0].representative_face_id}`);
	assert.equal(face.status, 200);
	assert.equal(face.headers.get('content-type'), 'image/jpeg');
	assert.equal(face.headers.get('cache-control'), 'no-store');
	assert.equal(face.headers.get('access-control-allow-origin'), null);
	const bytes = Buffer.from(await face.arrayBuffer());
	assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xd8]);
	assert.equal((await fetch(`${origin}/t/${token}/face/abc`)).status, 404);
	assert.equal((await fetch(`${origin}/t/${token}/face/999999`)).status, 404);

	// Naming one person.
	const heard = events.length;
	assert.equal(await call('name_person', { personId: people[0].id, name: 'Ann' }), null);
	await eventually(() => events.slice(heard).some((e) => e.name === 'people-changed'), 'people-changed');
	const named = await call('list_people');
	assert.deepEqual(named.map((p) => p.name).sort(), [null, 'Ann'].sort());
	const faces = await call('list_faces', { personId: people[0].id, includeIgnored: false, limit: 60, offset: 0 });
	assert.equal(faces.length, 2);
	assert.equal(faces[0].person_name, 'Ann');
});
