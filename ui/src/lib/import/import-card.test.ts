// The import card's texts by phase, the root's name, the bar and the preview's choice.
import { describe, expect, it } from 'vitest';
import type { WorkerPhase } from '$lib/backend-types';
import { fileLine, heading, importCardShown, lastComponent, pauseButtonLabel, percent, previewMediaId, previewUrl, rootName, workerStatus, type ImportCardInput } from './import-card';

const base: ImportCardInput = {
	progress: null,
	latest: null,
	active: true,
	importPhase: 'running',
	thumbnailPhase: 'running',
	videoPreview: null,
	photoPreview: null,
	thumbUrl: (id) => `/thumb/${id}?v=1`
};
const P = (done: number, total: number, extra: object = {}) => ({ root: '/m/photos', done, total, finished: false, error: null, ...extra });

describe('the heading, first rule that applies', () => {
	type Case = [string, Partial<ImportCardInput>, string, object | undefined];
	it.each<Case>([
		['before any count', {}, 'import.progress', { count: 0 }],
		['counting, total unknown', { progress: P(4, 0) }, 'import.progress', { count: 4 }],
		['total known', { progress: P(1, 3) }, 'import.progressTotal', { done: 1, total: 3 }],
		['finished, no root active', { progress: P(3, 3, { finished: true }), active: false }, 'import.complete', undefined],
		['finished, another root still active', { progress: P(3, 3, { finished: true }), active: true }, 'import.progressTotal', { done: 3, total: 3 }],
		['failed', { progress: P(1, 3, { finished: true, error: 'disk gone' }), active: false }, 'import.failed', undefined],
		['pausing wins over all', { progress: P(1, 3, { error: 'x' }), importPhase: 'pausing' }, 'page.pause.importPausing', undefined],
		['paused', { progress: P(1, 3), importPhase: 'paused' }, 'page.pause.importPaused', undefined],
		['only the thumbnails paused keeps the import heading', { progress: P(1, 3), thumbnailPhase: 'paused' }, 'import.progressTotal', { done: 1, total: 3 }]
	])('%s', (_, over, key, params) => {
		expect(heading({ ...base, ...over })).toEqual(params ? { key, params } : { key });
	});
});

describe('the bar, the root and the lines', () => {
	it.each([
		[P(0, 0), 0],
		[P(1, 3), 33],
		[P(2, 3), 67],
		[P(5, 3), 100],
		[P(-1, 3), 0]
	])('%o fills %i%%', (p, pct) => expect(percent(p)).toBe(pct));

	it.each([
		['/home/u/Pictures/2024/', '2024'],
		['/home/u/Pictures/2024', '2024'],
		['D:\\Photos\\2024\\', '2024'],
		['/', ''],
		['', '']
	])('the name of %s is %s', (root, name) => expect(lastComponent(root)).toBe(name));

	it('the root comes from the progress, else from the latest item', () => {
		expect(rootName({ progress: P(0, 0), latest: null })).toBe('photos');
		expect(rootName({ progress: { ...P(0, 0), root: '' }, latest: { root: '/x/clips', media_id: 1, filename: 'a', added_count: 1 } })).toBe('clips');
	});

	it.each<[WorkerPhase, string | null]>([
		['running', null],
		['pausing', 'page.pause.thumbnailsPausing'],
		['paused', 'page.pause.thumbnailsPaused']
	])('thumbnails %s: %s', (phase, key) => expect(workerStatus(phase)?.key ?? null).toBe(key));

	it.each<[WorkerPhase, string, string]>([
		['running', 'page.pause.importPause', 'page.pause.thumbnailsPause'],
		['pausing', 'page.pause.importPausing', 'page.pause.thumbnailsPausing'],
		['paused', 'page.pause.importResume', 'page.pause.thumbnailsResume']
	])('buttons while %s', (phase, imp, thumbs) => {
		expect(pauseButtonLabel('import', phase)).toBe(imp);
		expect(pauseButtonLabel('thumbnails', phase)).toBe(thumbs);
	});
});

describe('the file line and the preview', () => {
	const latest = { root: '/m/photos', media_id: 7, filename: 'a.jpg', added_count: 2 };
	it('searching, then the error of a scan that added nothing, then the latest file', () => {
		expect(fileLine(base)).toEqual({ kind: 'searching' });
		expect(fileLine({ ...base, progress: P(0, 0, { error: 'no such folder' }) })).toEqual({ kind: 'error', text: 'no such folder' });
		expect(fileLine({ ...base, latest, progress: P(0, 0, { error: 'x' }) })).toEqual({ kind: 'latest', filename: 'a.jpg' });
	});

	it('a video preview wins over the photo preview, which wins over the latest item', () => {
		const photoPreview = { mediaId: 5, filename: 'b.jpg', url: '/thumb/5?v=2' };
		const videoPreview = { filename: 'c.mp4', url: '/thumb/p9' };
		expect([previewUrl({ ...base, latest }), previewMediaId({ ...base, latest })]).toEqual(['/thumb/7?v=1', 7]);
		expect([previewUrl({ ...base, latest, photoPreview }), previewMediaId({ ...base, latest, photoPreview })]).toEqual(['/thumb/5?v=2', 5]);
		const both = { ...base, latest, photoPreview, videoPreview };
		expect([previewUrl(both), previewMediaId(both), fileLine(both)]).toEqual(['/thumb/p9', null, { kind: 'latest', filename: 'c.mp4' }]);
		expect(previewUrl(base)).toBe('');
	});

	it('is shown while importing, after a finished scan, or while a worker is not running', () => {
		const idle = { ...base, active: false };
		expect(importCardShown(idle)).toBe(false);
		expect(importCardShown({ ...idle, progress: P(3, 3, { finished: true }) })).toBe(true);
		expect(importCardShown({ ...idle, thumbnailPhase: 'paused' })).toBe(true);
		expect(importCardShown(base)).toBe(true);
	});
});
