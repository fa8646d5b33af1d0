// Size changes handled once per frame, and the busy listeners added and removed together.
import { describe, expect, it, vi } from 'vitest';
import { BUSY_EVENTS, listenForBusy, watchSizes, type FrameClock } from './page-signals';

describe('watchSizes', () => {
	it('watches the drawn elements and makes one call per frame', () => {
		let fire: () => void = () => {};
		const observed: unknown[] = [];
		const observer = { observe: (el: Element) => void observed.push(el), disconnect: vi.fn() };
		const pending = new Map<number, () => void>();
		let next = 0;
		const frames: FrameClock = { request: (fn) => (pending.set(++next, fn), next), cancel: (h) => void pending.delete(h) };
		const changed = vi.fn();
		const a = {} as Element;
		const stop = watchSizes([a, undefined], changed, (cb) => ((fire = cb), observer), frames);
		expect(observed).toEqual([a]);
		fire();
		fire();
		expect(pending.size).toBe(1);
		for (const fn of pending.values()) fn();
		expect(changed).toHaveBeenCalledTimes(1);
		fire();
		stop();
		expect(pending.size).toBe(1 - 1 + 0);
		expect(observer.disconnect).toHaveBeenCalled();
	});
});

describe('listenForBusy', () => {
	it('listens to the wheel and presses before the page, and stops', () => {
		const added: string[] = [];
		const removed: string[] = [];
		const target = {
			addEventListener: (name: string, _fn: unknown, o: AddEventListenerOptions) => void added.push(`${name} ${o.capture} ${o.passive}`),
			removeEventListener: (name: string, _fn: unknown, o: EventListenerOptions) => void removed.push(`${name} ${o.capture}`)
		};
		const stop = listenForBusy(target as never, () => {});
		expect(added).toEqual(BUSY_EVENTS.map((n) => `${n} true true`));
		stop();
		expect(removed).toEqual(BUSY_EVENTS.map((n) => `${n} true`));
	});
});
