// The slideshow's course under a fake clock: display time, stepping with and without loop,
// pause, videos and their readiness, late replies, and the next photo fetched ahead.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaInfo, PrepareVideoReply } from '$lib/backend-types';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import { displayTimeMs, isVideoName, slideshowKey, SlideshowState, type VideoControl } from './slideshow.svelte';

const info = (filename: string) => ({ filename }) as MediaInfo;

function setup(names: Record<number, string | null>, options: Partial<{ loop: boolean; interval_seconds: number }> = {}) {
	const ids = Object.keys(names).map(Number);
	const videoReplies = new Map<number, PrepareVideoReply>();
	const mediaInfo = vi.fn(async (id: number) => (names[id] ? info(names[id]!) : null));
	const prepareVideo = vi.fn(async (id: number) => videoReplies.get(id) ?? 'native');
	const fetched: string[] = [];
	const revoked: string[] = [];
	let made = 0;
	const fetchPhoto = vi.fn(async (url: string, _signal: AbortSignal) => {
		fetched.push(url);
		return new Blob(['x']);
	});
	const show = new SlideshowState(ids, { interval_seconds: 2, loop: true, show_caption: true, transition: true, ...options }, {
		commands: { mediaInfo, prepareVideo },
		timers: fakeTimers,
		fetchPhoto,
		createObjectURL: () => `blob:${++made}`,
		revokeObjectURL: (url) => revoked.push(url)
	});
	return { show, ids, mediaInfo, prepareVideo, videoReplies, fetched, revoked, fetchPhoto };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

function fakeVideo(refuse = false): VideoControl & { plays: number } {
	return {
		plays: 0,
		currentTime: 5,
		paused: true,
		ended: false,
		play() {
			this.plays++;
			if (refuse) return Promise.reject(new Error('autoplay refused'));
			(this as { paused: boolean }).paused = false;
			return Promise.resolve();
		},
		pause() {
			(this as { paused: boolean }).paused = true;
		}
	};
}

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('rules', () => {
	it.each([
		[5, 5000],
		[0, 5000],
		['x', 5000],
		[0.2, 1000],
		[3600, 3600000]
	])('display time of %s', (seconds, ms) => {
		expect(displayTimeMs(seconds)).toBe(ms);
	});

	it.each([
		['clip.MOV', true],
		['a.m2ts', true],
		['b.3gp', true],
		['photo.jpg', false],
		['mp4.jpg', false]
	])('%s is a video: %s', (name, video) => {
		expect(isVideoName(name)).toBe(video);
	});

	it.each([
		[{ key: 'Escape', code: 'Escape' }, false, 'close'],
		[{ key: 'Escape', code: 'Escape' }, true, 'swallow'],
		[{ key: 'ArrowRight', code: 'ArrowRight' }, false, 'next'],
		[{ key: 'ArrowLeft', code: 'ArrowLeft' }, false, 'previous'],
		[{ key: ' ', code: 'Space' }, false, 'toggle'],
		[{ key: 'a', code: 'KeyA' }, false, null]
	])('key %j', (k, fullscreen, action) => {
		expect(slideshowKey({ ...k, altKey: false, ctrlKey: false, metaKey: false }, fullscreen)).toBe(action);
		expect(slideshowKey({ ...k, altKey: false, ctrlKey: true, metaKey: false }, fullscreen)).toBeNull();
	});
});

describe('photos', () => {
	it('moves on after the display time once the photo has loaded, and loops', async () => {
		const { show } = setup({ 1: 'a.jpg', 2: 'b.jpg' });
		show.start();
		await settle();
		await vi.advanceTimersByTimeAsync(10000);
		expect(show.index).toBe(0);
		show.photoLoaded();
		await vi.advanceTimersByTimeAsync(1999);
		expect(show.index).toBe(0);
		await vi.advanceTimersByTimeAsync(1);
		expect(show.index).toBe(1);
		await settle();
		show.photoLoaded();
		await vi.advanceTimersByTimeAsync(2000);
		expect(show.index).toBe(0);
	});

	it('without loop stops on the last photo; Play shows it once more, then stops again', async () => {
		const { show } = setup({ 1: 'a.jpg', 2: 'b.jpg' }, { loop: false });
		show.start();
		await settle();
		show.goTo(1);
		await settle();
		show.photoLoaded();
		expect(show.atLast).toBe(true);
		await vi.advanceTimersByTimeAsync(2000);
		expect([show.index, show.playing, show.playLabel]).toEqual([1, false, 'play']);
		show.togglePlay();
		expect(show.playing).toBe(true);
		await vi.advanceTimersByTimeAsync(2000);
		expect([show.index, show.playing]).toEqual([1, false]);
		show.step(-1);
		expect(show.index).toBe(0);
		show.step(-1);
		expect(show.index).toBe(0);
	});

	it('a single photo with loop restarts its timer without loading again', async () => {
		const { show, mediaInfo } = setup({ 7: 'a.jpg' });
		show.start();
		await settle();
		show.photoLoaded();
		const runs = show.timerRun;
		await vi.advanceTimersByTimeAsync(2000);
		await vi.advanceTimersByTimeAsync(2000);
		expect(show.timerRun).toBe(runs + 2);
		expect(mediaInfo).toHaveBeenCalledTimes(1);
	});

	it('pause stops the timer; play starts it again', async () => {
		const { show } = setup({ 1: 'a.jpg', 2: 'b.jpg' });
		show.start();
		await settle();
		show.photoLoaded();
		show.togglePlay();
		expect(show.playLabel).toBe('play');
		await vi.advanceTimersByTimeAsync(5000);
		expect(show.index).toBe(0);
		show.togglePlay();
		await vi.advanceTimersByTimeAsync(2000);
		expect(show.index).toBe(1);
	});

	it('an item without details or whose picture fails moves on after the display time', async () => {
		const { show } = setup({ 1: null, 2: 'b.jpg', 3: 'c.jpg' });
		show.start();
		await settle();
		expect([show.failed, show.loaded]).toEqual([true, true]);
		await vi.advanceTimersByTimeAsync(2000);
		expect(show.index).toBe(1);
		await settle();
		show.photoFailed();
		expect(show.failed).toBe(true);
		await vi.advanceTimersByTimeAsync(2000);
		expect(show.index).toBe(2);
	});

	it('drops the late details of an item stepped past', async () => {
		const { show, mediaInfo } = setup({ 1: 'a.jpg', 2: 'b.jpg', 3: 'c.jpg' });
		let release!: () => void;
		mediaInfo.mockImplementationOnce(() => new Promise((r) => (release = () => r(info('late.mov')))));
		show.start();
		show.step(1);
		show.step(1);
		await settle();
		release();
		await settle();
		expect(show.info?.filename).toBe('c.jpg');
		expect(show.isVideo).toBe(false);
	});
});

describe('fetching ahead', () => {
	it('fetches the next photo once the current has loaded and shows it from that copy', async () => {
		const { show, fetched, revoked } = setup({ 1: 'a.jpg', 2: 'b.jpg', 3: 'c.jpg' });
		show.start();
		await settle();
		expect(fetched).toEqual([]);
		show.photoLoaded();
		await settle();
		expect(fetched).toHaveLength(1);
		expect(fetched[0]).toContain('/print/2?target=2048&preview=0&full=1&l8=0');
		expect(show.preloaded).toEqual({ id: 2, url: 'blob:1' });
		show.step(1);
		expect(show.current).toEqual({ id: 2, url: 'blob:1' });
		expect(show.photoSource).toBe('blob:1');
		await settle();
		show.photoLoaded();
		await settle();
		expect(fetched[1]).toContain('/print/3?');
		show.step(1);
		expect(revoked).toEqual(['blob:1']);
	});

	it('after the last photo with loop the first is fetched; without loop nothing', async () => {
		const looped = setup({ 1: 'a.jpg', 2: 'b.jpg' });
		looped.show.goTo(1);
		await settle();
		looped.show.photoLoaded();
		await settle();
		expect(looped.fetched[0]).toContain('/print/1?');
		const plain = setup({ 1: 'a.jpg', 2: 'b.jpg' }, { loop: false });
		plain.show.goTo(1);
		await settle();
		plain.show.photoLoaded();
		await settle();
		expect(plain.fetched).toEqual([]);
	});

	it('does not fetch a video ahead, and a copy fetched for an item no longer next is released', async () => {
		const { show, fetched, fetchPhoto, revoked } = setup({ 1: 'a.jpg', 2: 'clip.mp4', 3: 'c.jpg' });
		show.start();
		await settle();
		show.photoLoaded();
		await settle();
		expect(fetched).toEqual([]);
		let finish!: () => void;
		fetchPhoto.mockImplementationOnce((url) => {
			fetched.push(url);
			return new Promise((r) => (finish = () => r(new Blob(['y']))));
		});
		// the video is ready: the photo after it is fetched
		show.goTo(1);
		await settle();
		expect(fetched[0]).toContain('/print/3?');
		show.goTo(0);
		finish();
		await settle();
		expect(show.preloaded).toBeNull();
		expect(revoked).toEqual(['blob:1']);
	});

	it('closing releases both copies and stops the timer', async () => {
		const { show, revoked } = setup({ 1: 'a.jpg', 2: 'b.jpg', 3: 'c.jpg' });
		show.start();
		await settle();
		show.photoLoaded();
		await settle();
		show.step(1);
		await settle();
		show.photoLoaded();
		await settle();
		show.close();
		expect(revoked.sort()).toEqual(['blob:1', 'blob:2']);
		await vi.advanceTimersByTimeAsync(10000);
		expect(show.index).toBe(1);
	});
});

describe('videos', () => {
	it('plays a ready video, moves on when it ends, and pauses it with the button', async () => {
		const { show, prepareVideo } = setup({ 1: 'clip.MOV', 2: 'b.jpg' });
		show.start();
		await settle();
		expect(prepareVideo).toHaveBeenCalledWith(1);
		expect(show.videoReady).toBe(true);
		const video = fakeVideo();
		show.attachVideo(video);
		show.videoCanPlay();
		await settle();
		expect(video.plays).toBe(1);
		expect(show.playLabel).toBe('pause');
		show.togglePlay();
		expect([video.paused, show.videoPaused, show.playing, show.playLabel]).toEqual([true, true, true, 'play']);
		await vi.advanceTimersByTimeAsync(60000);
		expect(show.index).toBe(0);
		show.videoEnded();
		expect(show.index).toBe(1);
	});

	it('a refused autoplay asks for a manual play and the show waits', async () => {
		const { show } = setup({ 1: 'clip.mp4', 2: 'b.jpg' });
		show.start();
		await settle();
		show.attachVideo(fakeVideo(true));
		show.videoCanPlay();
		await settle();
		expect(show.needsManualPlay).toBe(true);
		await vi.advanceTimersByTimeAsync(60000);
		expect(show.index).toBe(0);
	});

	it.each(['unsupported', 'fails'] as const)('a video whose preparation %s moves on after 1200 ms', async (how) => {
		const { show, prepareVideo, videoReplies } = setup({ 1: 'clip.mkv', 2: 'b.jpg' });
		if (how === 'fails') prepareVideo.mockRejectedValueOnce('no ffmpeg');
		else videoReplies.set(1, 'unsupported');
		show.start();
		await settle();
		expect([show.videoReady, show.failed]).toEqual([false, true]);
		await vi.advanceTimersByTimeAsync(1199);
		expect(show.index).toBe(0);
		await vi.advanceTimersByTimeAsync(1);
		expect(show.index).toBe(1);
	});

	it('a video answered "not found" is tried and then fails on its element', async () => {
		const { show, videoReplies } = setup({ 1: 'clip.mp4', 2: 'b.jpg' });
		videoReplies.set(1, 'not found');
		show.start();
		await settle();
		expect(show.videoReady).toBe(true);
		show.videoFailed();
		await vi.advanceTimersByTimeAsync(1200);
		expect(show.index).toBe(1);
	});

	it('looping over one video restarts it from the beginning', async () => {
		const { show } = setup({ 1: 'clip.mp4' });
		show.start();
		await settle();
		const video = fakeVideo();
		show.attachVideo(video);
		show.videoEnded();
		expect(video.currentTime).toBe(0);
		expect(video.plays).toBe(1);
	});
});
