// Keeping Tab and Shift+Tab among a modal dialog's own controls: the order of the
// visible, enabled ones, and where the focus goes from the current one.
export const FOCUSABLE_SELECTOR =
	'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

// The next position from `current` (-1: the dialog itself, or an element outside the
// list) among `count` controls; -1 when there are none, so the dialog keeps the focus.
export function trapStep(current: number, count: number, backwards: boolean): number {
	if (count === 0) return -1;
	if (current < 0) return backwards ? count - 1 : 0;
	if (backwards) return current === 0 ? count - 1 : current - 1;
	return current === count - 1 ? 0 : current + 1;
}

function usable(el: Element): boolean {
	const h = el as HTMLElement & { disabled?: boolean };
	if (h.disabled || h.closest('[inert]') || h.getAttribute('aria-hidden') === 'true') return false;
	// Neither hidden by display nor with a collapsed box.
	return h.getClientRects().length > 0 && getComputedStyle(h).visibility !== 'hidden';
}

export function focusablesIn(root: ParentNode): HTMLElement[] {
	return [...root.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)].filter(usable);
}

// Handles Tab inside the dialog: always taken, so the focus never leaves it.
export function trapTab(e: KeyboardEvent, dialog: HTMLElement): boolean {
	if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey) return false;
	e.preventDefault();
	const list = focusablesIn(dialog);
	const next = trapStep(list.indexOf(document.activeElement as HTMLElement), list.length, e.shiftKey);
	(next < 0 ? dialog : list[next]).focus();
	return true;
}

// Keeps the focus in an open modal dialog. When the control that has it is disabled or
// replaced (a button that starts work, the view that an action swaps for another) or a
// click lands on the backdrop, the browser leaves the focus on the document's body, where
// the dialog's keys (Escape, Tab) no longer reach it: it goes back to the dialog. Returns
// the function that stops watching.
export function keepFocusIn(dialog: HTMLElement): () => void {
	const doc = dialog.ownerDocument;
	const lost = () => doc.activeElement === null || doc.activeElement === doc.body;
	const restore = () => {
		if (dialog.isConnected && lost()) dialog.focus({ preventScroll: true });
	};
	// The browser settles the focus after the change: look again once it has.
	const soon = () => {
		restore();
		setTimeout(restore, 0);
	};
	const observer = new MutationObserver(soon);
	observer.observe(dialog, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert'] });
	const focusout = (e: FocusEvent) => {
		if (e.relatedTarget === null) setTimeout(restore, 0);
	};
	dialog.addEventListener('focusout', focusout);
	doc.addEventListener('pointerup', soon);
	return () => {
		observer.disconnect();
		dialog.removeEventListener('focusout', focusout);
		doc.removeEventListener('pointerup', soon);
	};
}
