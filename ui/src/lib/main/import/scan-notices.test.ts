// The notices of background work: held back while a root is scanned, an added-file
// notice ended by a new scan, failures merged, timed hiding, and the video notice.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScanFileAdded } from '$lib/events';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import { FAILURE_NOTICE_MS, ScanNotices, VIDEO_RESET_MS } from './scan-notices.svelte';

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

const added = (over: Partial<ScanFileAdded> = {}) =>
	({ root: '/lib', folder_name: 'a', filename: 'x.jpg', media_id: 7, added_count: 1, finished: true, failed: false, error: null, ...over }) as ScanFileAdded;
const failure = (message: string) => ({ root: '/lib', kind: 'scan' as const, message });

describe('ScanNotices', () => {
	it('holds notices back while a root is scanned', () => {
		const n = new ScanNotices(fakeTimers);
		n.scanProgress('/lib/', false);
		n.fileAdded(added());
		n.failure(failure('gone'));
		expect(n.scan).toBeNull();
		n.scanProgress('/lib', true);
		expect(n.activeRoots.size).toBe(0);
		n.fileAdded(added());
		expect(n.scan?.kind).toBe('added');
	});

	it('a new scan ends an added-file notice; an error notice stays', () => {
		const n = new ScanNotices(fakeTimers);
		n.fileAdded(added());
		n.scanProgress('/lib', false);
		expect(n.scan).toBeNull();
		n.scanProgress('/lib', true);
		n.failure(failure('gone'));
		n.scanProgress('/other', false);
		expect(n.scan?.kind).toBe('error');
	});

	it('merges failures and hides the notice after its time', async () => {
		const n = new ScanNotices(fakeTimers);
		n.failure(failure('first'));
		await vi.advanceTimersByTimeAsync(FAILURE_NOTICE_MS - 1);
		n.failure(failure('second'));
		expect(n.scan).toEqual({ kind: 'error', event: failure('second'), related: ['first'] });
		await vi.advanceTimersByTimeAsync(FAILURE_NOTICE_MS - 1);
		expect(n.scan).not.toBeNull();
		await vi.advanceTimersByTimeAsync(1);
		expect(n.scan).toBeNull();
	});

	it('a preview that failed to load loads again when its thumbnail is ready', () => {
		const n = new ScanNotices(fakeTimers);
		n.fileAdded(added({ media_id: 7 }));
		n.previewLoadFailed();
		n.thumbsReady([8]);
		expect(n.previewFailed).toBe(true);
		n.thumbsReady([7]);
		expect(n.previewFailed).toBe(false);
	});

	it('shows the video notice while videos are made and resets it 7 s after the last', async () => {
		const n = new ScanNotices(fakeTimers);
		expect(n.videoView('running').shown).toBe(false);
		expect(n.videoView('paused').shown).toBe(true);
		n.videoProgress({ id: 1, filename: 'a.mp4', phase: 'generating' });
		expect(n.videoView('running')).toMatchObject({ shown: true, inProgress: 1, stored: 0 });
		n.videoProgress({ id: 1, filename: 'a.mp4', phase: 'stored' });
		expect(n.videoView('running')).toMatchObject({ shown: false, inProgress: 0, stored: 1 });
		n.videoProgress({ id: 2, filename: 'b.mp4', phase: 'failed' });
		expect(n.videoView('running')).toMatchObject({ shown: true, failed: 1 });
		await vi.advanceTimersByTimeAsync(VIDEO_RESET_MS);
		expect(n.videoView('running')).toMatchObject({ shown: false, last: null, stored: 0, failed: 0 });
	});

	it('keeps counting while a scan runs or another video starts', async () => {
		const n = new ScanNotices(fakeTimers);
		n.videoProgress({ id: 1, filename: 'a.mp4', phase: 'failed' });
		n.videoProgress({ id: 2, filename: 'b.mp4', phase: 'generating' });
		await vi.advanceTimersByTimeAsync(VIDEO_RESET_MS);
		expect(n.videoView('running')).toMatchObject({ failed: 1, inProgress: 1 });
		n.scanProgress('/lib', false);
		n.videoProgress({ id: 2, filename: 'b.mp4', phase: 'stored' });
		expect(n.videoView('running')).toMatchObject({ shown: true, stored: 1 });
		await vi.advanceTimersByTimeAsync(VIDEO_RESET_MS);
		expect(n.videoView('running')).toMatchObject({ stored: 1, failed: 1 });
	});

	it('close cancels the timers', async () => {
		const n = new ScanNotices(fakeTimers);
		n.failure(failure('x'));
		n.videoProgress({ id: 1, filename: 'a.mp4', phase: 'stored' });
		n.close();
		await vi.advanceTimersByTimeAsync(60_000);
		expect(n.scan).not.toBeNull();
		expect(n.videoView('running').stored).toBe(1);
	});
});
