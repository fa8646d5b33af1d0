// Signals the main page takes from the browser: size changes of its parts (handled once
// per frame) and the user being busy (the wheel and pointer presses anywhere, seen before
// the page's own handlers).
export interface ObserverLike {
	observe(target: Element): void;
	disconnect(): void;
}

export interface FrameClock {
	request(fn: () => void): number;
	cancel(handle: number): void;
}

export const browserFrames: FrameClock = {
	request: (fn) => requestAnimationFrame(fn),
	cancel: (h) => cancelAnimationFrame(h)
};

// Calls `changed` in the next frame after any of the elements changed size; several
// changes before that frame make one call. Returns the function that stops watching.
export function watchSizes(
	elements: readonly (Element | undefined)[],
	changed: () => void,
	makeObserver: (callback: () => void) => ObserverLike = (callback) => new ResizeObserver(callback),
	frames: FrameClock = browserFrames
): () => void {
	let frame = 0;
	const observer = makeObserver(() => {
		frames.cancel(frame);
		frame = frames.request(changed);
	});
	for (const el of elements) if (el) observer.observe(el);
	return () => {
		frames.cancel(frame);
		observer.disconnect();
	};
}

export const BUSY_EVENTS = ['wheel', 'pointerdown'] as const;

type ListenerTarget = Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;

// Returns the function that stops listening.
export function listenForBusy(target: ListenerTarget, busy: (e: Event) => void): () => void {
	for (const name of BUSY_EVENTS) target.addEventListener(name, busy, { capture: true, passive: true });
	return () => {
		for (const name of BUSY_EVENTS) target.removeEventListener(name, busy, { capture: true });
	};
}
