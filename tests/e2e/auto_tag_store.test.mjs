// End to end through the loopback adapter: a scanned folder whose auto-tag results are stored
// straight into library.db (as a finished scan leaves them), then the review dialog's commands
// against the running program: lists with labels, counts, the two review commands with the sidecar
// rewritten in the photo folder, and the semantic search answering that the model is not prepared.
//
// Runs the real program: node --test tests/e2e/auto_tag_store.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ImageMagick and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, serve, stop } from '../support/program.mjs';

// Runs SQL against library.db with Python's sqlite3 beside the running program (WAL, busy wait).
function sql(libraryDb, statements) {
	const script = [
		'import sqlite3, sys, json',
		'c = sqlite3.connect(sys.argv[1], timeout=10)',
		'rows = []',
		'for s in json.loads(sys.argv[2]):',
		'    rows = c.execute(s).fetchall()',
		'c.commit()',
		'print(json.dumps(rows))'
	].join('\n');
	return JSON.parse(execFileSync('python3', ['-c', script, libraryDb, JSON.stringify(statements)], { encoding: 'utf8' }));
}

test('auto-tag lists, counts, review and search answer over stored results', async (t) => {
	const work = mkdtempSync(join(tmpdir(), 'kestil-e2e-autotags-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	mkdirSync(photos, { recursive: true });
	execFileSync('convert', ['-size', '32x24', 'xc:red', join(photos, 'a.jpg')]);
	execFileSync('convert', ['-size', '32x24', 'xc:blue', join(photos, 'b.jpg')]);

	const app = serve({ env: { ORMELA_LIB_DIR: libDir }, deadlineMs: 30000 });
	const { output } = app;
	t.after(() => stop(app));
	const { invoke: call } = await app.ready;

	assert.equal((await call('add_folder', { path: photos })).status, 200);
	const libraryDb = join(libDir, 'library.db');
	const ids = await eventually(() => {
		const rows = sql(libraryDb, ['SELECT id FROM media ORDER BY filename']);
		return rows.length === 2 ? rows.map((r) => r[0]) : null;
	}, `both photos in library.db\n${output.stderr}`, 30000);
	const [a, b] = ids;

	// What a finished scan leaves: a current complete scan per photo and its suggestions.
	sql(libraryDb, [
		"INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state) SELECT id,size,COALESCE(mtime_ns,mtime*1000000000),'e2e/model@1',6,'complete' FROM media",
		`INSERT INTO auto_tag(media_id,concept_id,score,status) VALUES(${a},'dog',0.7,'suggested'),(${a},'beach',0.65,'suggested'),(${b},'night',0.8,'suggested')`
	]);

	const list = await call('list_auto_tags', { ids: [b, a], locale: 'en' });
	assert.equal(list.status, 200, list.text);
	// Rows by media id, then score.
	const rowsOfA = [
		{ media_id: a, concept_id: 'dog', label: 'dog', score: 0.7, status: 'suggested' },
		{ media_id: a, concept_id: 'beach', label: 'beach', score: 0.65, status: 'suggested' }
	];
	const rowsOfB = [{ media_id: b, concept_id: 'night', label: 'night', score: 0.8, status: 'suggested' }];
	assert.deepEqual(JSON.parse(list.text), a < b ? [...rowsOfA, ...rowsOfB] : [...rowsOfB, ...rowsOfA]);
	const ja = JSON.parse((await call('list_auto_tags', { ids: [b] })).text);
	assert.equal(ja[0].label, '夜');

	const rejected = await call('set_auto_tag_status', { mediaId: a, conceptId: 'dog', status: 'rejected' });
	assert.deepEqual(JSON.parse(rejected.text), { changed: 1, warnings: [] });
	const accepted = await call('review_auto_tags', { ids: [a, b], accept: true });
	assert.deepEqual(JSON.parse(accepted.text), { changed: 2, warnings: [] });
	assert.deepEqual(JSON.parse((await call('auto_tag_counts', { ids: [a, b, a] })).text), {
		suggested: 0,
		accepted: 2,
		rejected: 1,
		completed: 2,
		error: 0
	});

	// The review lives on in the folder's sidecar, for a library rebuilt from the folders.
	const sidecar = JSON.parse(readFileSync(join(photos, '.ormela-vesk.json'), 'utf8'));
	assert.deepEqual(
		sidecar.files['a.jpg'].auto_tags.tags.map((t) => [t.concept_id, t.status]),
		[
			['beach', 'accepted'],
			['dog', 'rejected']
		]
	);
	assert.equal(sidecar.files['b.jpg'].auto_tags.model_key, 'e2e/model@1');

	const badStatus = await call('set_auto_tag_status', { mediaId: a, conceptId: 'dog', status: 'maybe' });
	assert.notEqual(badStatus.status, 200);
	assert.match(badStatus.text, /unknown variant `maybe`/);

	// No worker in this build: the search asks for the model to be prepared (process locale ja).
	const search = await call('semantic_search', { query: ' 犬 ' });
	assert.notEqual(search.status, 200);
	assert.equal(search.text, '意味検索には自動タグのモデルの準備が必要です');
	const empty = await call('semantic_search', { query: '   ' });
	assert.equal(empty.text, '検索語は1〜300文字で入力してください');
});
