// The page's own window, driven through the shell's window operations: minimise,
// toggle maximise, close, the maximised state, resizes, and the drag regions of the
// page's title bar. Outside the shell every operation does nothing.
import type { Backend, Unlisten } from './backend';

export interface WindowHandle {
	readonly insideShell: boolean;
	minimize(): Promise<void>;
	toggleMaximize(): Promise<void>;
	// Closing "main" asks the back end for its orderly shutdown; the window stays meanwhile.
	close(): Promise<void>;
	isMaximized(): Promise<boolean>;
	onResized(handler: () => void): Promise<Unlisten>;
	startDragging(): Promise<void>;
}

export function windowHandle(backend: Pick<Backend, 'insideShell' | 'window'>, target: Pick<Window, 'addEventListener' | 'removeEventListener'> | null = typeof window === 'undefined' ? null : window): WindowHandle {
	const inside = backend.insideShell;
	const op = async (name: string) => {
		if (inside) await backend.window(name);
	};
	return {
		insideShell: inside,
		minimize: () => op('minimize'),
		toggleMaximize: () => op('toggle_maximize'),
		close: () => op('close'),
		startDragging: () => op('start_dragging'),
		async isMaximized() {
			return inside ? (await backend.window<boolean>('is_maximized')) === true : false;
		},
		// The page's own resize event follows the window's size in the webview and in a tab.
		async onResized(handler) {
			if (!target) return () => {};
			const listener = () => handler();
			target.addEventListener('resize', listener);
			return () => target.removeEventListener('resize', listener);
		}
	};
}

export const DRAG_REGION_ATTRIBUTE = 'data-kestil-drag-region';

interface PressLike {
	button: number;
	detail: number;
	target: EventTarget | null;
	preventDefault(): void;
}

// A left press on an element that itself carries the drag-region attribute moves the
// window; a double press toggles maximise. Children without the attribute (buttons,
// menus) keep their own behaviour.
export function dragRegionPress(e: PressLike, handle: Pick<WindowHandle, 'startDragging' | 'toggleMaximize'>): 'drag' | 'toggle' | null {
	if (e.button !== 0) return null;
	const el = e.target as Element | null;
	if (!el || typeof el.hasAttribute !== 'function' || !el.hasAttribute(DRAG_REGION_ATTRIBUTE)) return null;
	e.preventDefault();
	const report = (what: string) => (err: unknown) => console.error(`${what} failed`, err);
	if (e.detail === 2) {
		handle.toggleMaximize().catch(report('toggleMaximize'));
		return 'toggle';
	}
	if (e.detail === 1) handle.startDragging().catch(report('startDragging'));
	return e.detail === 1 ? 'drag' : null;
}

export function installDragRegions(root: Pick<Document, 'addEventListener' | 'removeEventListener'>, handle: WindowHandle): Unlisten {
	if (!handle.insideShell) return () => {};
	const listener = (e: Event) => dragRegionPress(e as MouseEvent, handle);
	root.addEventListener('mousedown', listener);
	return () => root.removeEventListener('mousedown', listener);
}
