// Where the focus goes when a dialog or a view over the library closes: back to the control
// that opened it, or to the library grid when that control is gone, disabled or the page's
// body, so that the page's keys work at once, without a click first.
import { tick } from 'svelte';
import { focusControl } from '$lib/focus-by-input';

export interface Focusable {
	readonly isConnected: boolean;
	focus(): void;
}

interface ElementLike extends Focusable {
	readonly disabled?: boolean;
	closest?(selector: string): unknown;
	readonly ownerDocument?: { readonly body: unknown; readonly documentElement: unknown } | null;
}

// Whether the control can take the focus: in the document, not disabled, not inside an
// inert part, and not the page's body itself.
export function takesFocus(control: Focusable | null | undefined): control is Focusable {
	if (!control?.isConnected) return false;
	const el = control as ElementLike;
	if (el.disabled === true) return false;
	if (typeof el.closest === 'function' && el.closest('[inert]')) return false;
	const doc = el.ownerDocument;
	return !doc || (control !== doc.body && control !== doc.documentElement);
}

export class FocusReturn {
	constructor(
		// The library grid, which takes the focus when the opener cannot.
		private readonly grid: () => Focusable | null | undefined,
		private readonly afterUpdate: () => Promise<void> = tick
	) {}

	// After the page has drawn the closing: a control the view held disabled is enabled again.
	async to(opener: Focusable | null | undefined): Promise<void> {
		await this.afterUpdate();
		focusControl(takesFocus(opener) ? opener : this.grid());
	}
}
