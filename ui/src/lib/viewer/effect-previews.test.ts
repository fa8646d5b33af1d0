// The effect cards' pictures: asked after 100 ms of quiet, not again for the same request,
// released when replaced, and dropped when the user moved on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EffectPreviews, type PreviewInputs } from './effect-previews.svelte';

function setup() {
	const released: string[] = [];
	let n = 0;
	const effectPreviews = vi.fn(async (_id: number, _candidates: unknown[]) => Array.from({ length: 8 }, () => [0xff, 0xd8]));
	const previews = new EffectPreviews({
		commands: { effectPreviews } as never,
		objectUrl: () => `blob:${++n}`,
		release: (u) => released.push(u),
		setTimer: (f, ms) => setTimeout(f, ms),
		clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>)
	});
	return { previews, effectPreviews, released };
}

const inputs = (o: Partial<PreviewInputs> = {}): PreviewInputs => ({ id: 1, video: false, effectsOpen: true, loaded: true, edit: {}, ...o });

describe('EffectPreviews', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('waits for 100 ms of quiet and does not ask again for the same request', async () => {
		const { previews, effectPreviews } = setup();
		previews.update(inputs({ edit: { fill: 0.1 } }));
		await vi.advanceTimersByTimeAsync(50);
		previews.update(inputs({ edit: { fill: 0.2 } }));
		expect(previews.status).toBe('viewer.previewCreating');
		await vi.advanceTimersByTimeAsync(100);
		expect(effectPreviews).toHaveBeenCalledTimes(1);
		expect(effectPreviews.mock.calls[0][1]).toHaveLength(8);
		expect(previews.urls).toHaveLength(8);
		expect(previews.status).toBe('');
		previews.update(inputs({ edit: { fill: 0.2 } }));
		await vi.advanceTimersByTimeAsync(200);
		expect(effectPreviews).toHaveBeenCalledTimes(1);
	});

	it('releases the pictures when the photo changes and says why there are none', async () => {
		const { previews, released } = setup();
		previews.update(inputs());
		await vi.advanceTimersByTimeAsync(100);
		previews.update(inputs({ id: 2, video: true }));
		expect(released).toHaveLength(8);
		expect(previews.status).toBe('viewer.effectError.unsupportedVideo');
		previews.update(inputs({ id: 3, loaded: false }));
		expect(previews.status).toBe('viewer.infoLoading');
	});

	it('a failure says the format is not supported; a reply after leaving the tab is dropped', async () => {
		const { previews, effectPreviews, released } = setup();
		effectPreviews.mockRejectedValueOnce('no');
		previews.update(inputs());
		await vi.advanceTimersByTimeAsync(100);
		expect(previews.status).toBe('viewer.effectError.unsupportedFormat');
		let finish: (v: number[][]) => void = () => {};
		effectPreviews.mockReturnValueOnce(new Promise((r) => (finish = r)));
		previews.update(inputs({ edit: { glow: 1 } }));
		await vi.advanceTimersByTimeAsync(100);
		previews.update(inputs({ edit: { glow: 1 }, effectsOpen: false }));
		finish(Array.from({ length: 8 }, () => [1]));
		await vi.advanceTimersByTimeAsync(0);
		expect(previews.urls).toEqual([]);
		expect(released).toHaveLength(8);
	});
});
