// How the viewer moves through the host's list: clamped moves, the keys it owns, the
// wheel over the stage (one item per gesture step, then a pause), the filmstrip's window
// of neighbours and the order in which neighbouring photos are decoded ahead.

export function clampPosition(p: number, count: number): number {
	if (count <= 0) return 0;
	return Math.min(count - 1, Math.max(0, Math.trunc(p)));
}

// ---- keys ----

export type ViewerKeyAction =
	| { kind: 'tool-apply' }
	| { kind: 'tool-cancel' }
	| { kind: 'close' }
	| { kind: 'undo' }
	| { kind: 'redo' }
	| { kind: 'move'; step: number }
	| { kind: 'first' }
	| { kind: 'last' }
	| { kind: 'toggle-panel' }
	| { kind: 'rotate'; delta: 90 | -90 };

export interface ViewerKeyLike {
	key: string;
	ctrlKey: boolean;
	shiftKey: boolean;
	altKey: boolean;
	metaKey: boolean;
}

export interface ViewerKeyContext {
	// the focus is inside a menu, a dialog, or a menu bar with an expanded entry
	ignored: boolean;
	// the focus is in an input, text area, select or editable element
	inField: boolean;
	// an edit tool (crop, straighten, focus, red eye, retouch) is open
	toolOpen: boolean;
}

export function viewerKeyAction(e: ViewerKeyLike, c: ViewerKeyContext): ViewerKeyAction | null {
	if (c.ignored) return null;
	if (c.inField && !e.ctrlKey && e.key !== 'Escape') return null;
	if (c.toolOpen && e.key === 'Enter') return { kind: 'tool-apply' };
	if (c.toolOpen && e.key === 'Escape') return { kind: 'tool-cancel' };
	if (e.key === 'Escape') return { kind: 'close' };
	const letter = e.key.length === 1 ? e.key.toLowerCase() : '';
	if (e.ctrlKey) {
		if (letter === 'z') return { kind: 'undo' };
		if (letter === 'y') return { kind: 'redo' };
		if (letter === 'r') return { kind: 'rotate', delta: e.shiftKey ? -90 : 90 };
	}
	if (c.inField) return null;
	switch (e.key) {
		case 'ArrowRight':
		case 'ArrowDown':
		case 'PageDown':
			return { kind: 'move', step: 1 };
		case 'ArrowLeft':
		case 'ArrowUp':
		case 'PageUp':
			return { kind: 'move', step: -1 };
		case 'Home':
			return { kind: 'first' };
		case 'End':
			return { kind: 'last' };
	}
	if (letter === 'i' && !e.ctrlKey && !e.altKey && !e.metaKey) return { kind: 'toggle-panel' };
	return null;
}

const IGNORED_SELECTOR = '[role="menu"], [role="dialog"], [role="alertdialog"], dialog';
const FIELD_SELECTOR = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';

interface ClosestLike {
	closest(selector: string): unknown;
}

function asElement(target: unknown): ClosestLike | null {
	return target !== null && typeof target === 'object' && typeof (target as ClosestLike).closest === 'function' ? (target as ClosestLike) : null;
}

// Where the focused element lies, for the key rules above.
export function viewerKeyTarget(active: unknown, menuExpanded: boolean): Pick<ViewerKeyContext, 'ignored' | 'inField'> {
	const el = asElement(active);
	return {
		ignored: menuExpanded || !!el?.closest(IGNORED_SELECTOR),
		inField: !!el?.closest(FIELD_SELECTOR)
	};
}

// ---- wheel ----

export const WHEEL_PAUSE_MS = 320;
// The video's own controls take the wheel this close to its bottom edge.
export const VIDEO_CONTROLS_BAND = 112;

const WHEEL_OWNERS = 'button, input, textarea, select, [role="slider"], [role="menu"], [role="dialog"], [contenteditable=""], [contenteditable="true"]';

export interface WheelLike {
	deltaY: number;
	ctrlKey: boolean;
	metaKey: boolean;
	clientY: number;
	target: unknown;
}

// The step a wheel event asks for (−1, 0 or +1), before the pause is applied.
export function wheelStep(e: WheelLike, toolOpen: boolean): number {
	if (e.ctrlKey || e.metaKey || toolOpen || e.deltaY === 0) return 0;
	const el = asElement(e.target);
	if (el?.closest(WHEEL_OWNERS)) return 0;
	const video = el?.closest('video') as { getBoundingClientRect(): { bottom: number; height: number } } | null | undefined;
	if (video) {
		const r = video.getBoundingClientRect();
		if (e.clientY >= r.bottom - Math.min(VIDEO_CONTROLS_BAND, r.height / 2)) return 0;
	}
	return e.deltaY < 0 ? -1 : 1;
}

// After a wheel event that moved, further ones are ignored for a while; one that moved
// nothing (at either end of the list) does not start the pause.
export class WheelPacer {
	#until = -Infinity;

	constructor(private readonly now: () => number) {}

	// Runs the move unless paused; `move` says whether it moved.
	offer(step: number, move: (step: number) => boolean): void {
		if (step === 0 || this.now() < this.#until) return;
		if (move(step)) this.#until = this.now() + WHEEL_PAUSE_MS;
	}
}

// ---- filmstrip ----

export const FILMSTRIP_SIZE = 9;

// The positions [start, end) that the filmstrip shows around the current one.
export function filmstripWindow(index: number, count: number): { start: number; end: number } {
	const start = Math.max(0, Math.min(index - 4, count - FILMSTRIP_SIZE));
	return { start, end: Math.min(count, start + FILMSTRIP_SIZE) };
}

// ---- preloading ----

export const PRELOAD_OFFSETS = [1, -1, 2, 3] as const;

// The neighbouring positions whose full picture is decoded ahead, in this order.
export function preloadPositions(index: number, count: number, isVideo: (p: number) => boolean): number[] {
	const out: number[] = [];
	for (const d of PRELOAD_OFFSETS) {
		const p = index + d;
		if (p >= 0 && p < count && !isVideo(p)) out.push(p);
	}
	return out;
}

export interface Decoding {
	src: string;
}

// The decoding image objects of the neighbours, one per id, made once; the ones that
// left the neighbourhood are dropped (the current item's is kept).
export class PreloadCache {
	#images = new Map<number, Decoding>();

	constructor(private readonly make: (url: string) => Decoding) {}

	update(currentId: number, wanted: readonly number[], urlOf: (id: number) => string): void {
		const keep = new Set(wanted);
		for (const id of [...this.#images.keys()]) if (!keep.has(id) && id !== currentId) this.#images.delete(id);
		for (const id of wanted) if (!this.#images.has(id)) this.#images.set(id, this.make(urlOf(id)));
	}

	ids(): number[] {
		return [...this.#images.keys()];
	}

	clear(): void {
		this.#images.clear();
	}
}
