// Scan and video-thumbnail notices.
import { describe, expect, it } from 'vitest';
import { addedNoticeMs, scanFailureNotice, VideoThumbNotice } from './notices';

describe('scan notices', () => {
	it('two failures after an import merge into one notice with one related error', () => {
		const first = scanFailureNotice(null, { root: '/a', kind: 'scan', message: 'disk gone' });
		const second = scanFailureNotice(first, { root: '/b', kind: 'watch', message: 'too many watches' });
		expect(second).toEqual({ kind: 'error', event: { root: '/b', kind: 'watch', message: 'too many watches' }, related: ['disk gone'] });
		// The same failure again is shown as itself, with the other one related: never the
		// root of one failure beside the message of another.
		const again = scanFailureNotice(second, { root: '/a', kind: 'scan', message: 'disk gone' });
		expect(again).toEqual({ kind: 'error', event: { root: '/a', kind: 'scan', message: 'disk gone' }, related: ['too many watches'] });
	});

	it.each([
		{ failed: true, finished: true, ms: 9000 },
		{ failed: false, finished: true, ms: 5000 },
		{ failed: false, finished: false, ms: 9000 }
	])('an added notice (failed $failed, finished $finished) shows for $ms ms', ({ failed, finished, ms }) => {
		expect(addedNoticeMs({ failed, finished })).toBe(ms);
	});
});

describe('video thumbnail notice', () => {
	it('tracks the videos in progress and counts each stored or failed id once', () => {
		const n = new VideoThumbNotice();
		expect(n.apply({ id: 1, filename: 'a.mp4', phase: 'generating' })).toBe(false);
		expect(n.apply({ id: 2, filename: 'b.mp4', phase: 'generating' })).toBe(false);
		expect(n.last?.id).toBe(2);
		expect(n.apply({ id: 2, filename: 'b.mp4', phase: 'stored' })).toBe(false);
		expect(n.last?.id).toBe(1);
		expect(n.apply({ id: 1, filename: 'a.mp4', phase: 'failed' })).toBe(true);
		expect(n.apply({ id: 1, filename: 'a.mp4', phase: 'failed' })).toBe(true);
		expect([n.stored.size, n.failed.size, n.last?.phase]).toEqual([1, 1, 'failed']);
		n.reset();
		expect([n.items.length, n.last]).toEqual([0, null]);
	});
});
