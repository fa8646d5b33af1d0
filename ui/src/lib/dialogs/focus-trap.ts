// Keeping Tab and Shift+Tab among a modal dialog's own controls: the order of the
// visible, enabled ones, and where the focus goes from the current one.
import { focusControl, focusFrame, isTabKey } from '$lib/focus-by-input';

export const FOCUSABLE_SELECTOR =
	'button, input, select, textarea, a[href], video[controls], [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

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

// The open modal dialogs, the last opened on top: keys and focus that fell out of every
// dialog belong to the top one.
const openDialogs: HTMLElement[] = [];

export function topDialog(): HTMLElement | null {
	return openDialogs.at(-1) ?? null;
}

// Puts the dialog on top; returns the function that takes it off.
export function stackDialog(dialog: HTMLElement): () => void {
	openDialogs.push(dialog);
	return () => {
		const at = openDialogs.lastIndexOf(dialog);
		if (at >= 0) openDialogs.splice(at, 1);
	};
}

// Handles Tab inside the dialog: always taken, so the focus never leaves it.
export function trapTab(e: KeyboardEvent, dialog: HTMLElement): boolean {
	if (!isTabKey(e) || e.ctrlKey || e.altKey || e.metaKey) return false;
	e.preventDefault();
	const list = focusablesIn(dialog);
	const next = trapStep(list.indexOf(document.activeElement as HTMLElement), list.length, e.shiftKey);
	if (next < 0) focusFrame(dialog);
	else focusControl(list[next]);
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
	// Of dialogs over dialogs, only the top one takes the focus back.
	const restore = () => {
		if (dialog.isConnected && lost() && topDialog() === dialog) focusFrame(dialog);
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

// On closing, the focus goes back to what had it before the dialog opened, unless whoever
// closed the dialog has put it somewhere else already.
export function focusGoesBack(focusLeft: 'in-dialog' | 'nowhere' | 'elsewhere', openerConnected: boolean): boolean {
	return openerConnected && focusLeft !== 'elsewhere';
}

// What a key does to an open dialog: from inside it, from outside every dialog (the focus
// fell to the page's body), or from under the top dialog when this one is not on top.
export type KeyFrom = 'inside' | 'outside' | 'under';
// close: Escape closes it; swallow: nothing happens; tab: the focus moves among its
// controls; own: the dialog's own keys; none: it is left as it is, only kept from the page;
// pass: not this dialog's key.
export type KeyAnswer = 'close' | 'swallow' | 'tab' | 'own' | 'none' | 'pass';
type KeyFacts = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey' | 'defaultPrevented'> & { readonly code?: string };

export function keyAnswer(e: KeyFacts, from: KeyFrom, closes: boolean): KeyAnswer {
	if (from === 'under') return 'pass';
	if (e.key === 'Escape') {
		// A control in the dialog took this Escape for itself.
		if (e.defaultPrevented) return 'none';
		return closes ? 'close' : 'swallow';
	}
	if (isTabKey(e) && !e.ctrlKey && !e.altKey && !e.metaKey) return 'tab';
	return from === 'inside' ? 'own' : 'swallow';
}

function answer(e: KeyboardEvent, dialog: HTMLElement, what: KeyAnswer, close: () => void): void {
	if (what === 'close' || what === 'swallow') e.preventDefault();
	if (what === 'close') close();
	else if (what === 'tab') trapTab(e, dialog);
}

// A key on the dialog itself: never reaches the page. Returns whether it was taken here
// (false: it is one of the dialog's own keys).
export function dialogKey(e: KeyboardEvent, dialog: HTMLElement, closes: boolean, close: () => void): boolean {
	e.stopPropagation();
	const what = keyAnswer(e, 'inside', closes);
	answer(e, dialog, what, close);
	return what !== 'own';
}

// A key seen by the window before it reaches its target: one from outside every dialog is
// the top dialog's.
export function outsideKey(e: KeyboardEvent, dialog: HTMLElement, closes: boolean, close: () => void): void {
	if (e.target instanceof Node && dialog.contains(e.target)) return;
	const what = keyAnswer(e, topDialog() === dialog ? 'outside' : 'under', closes);
	if (what === 'pass') return;
	e.stopImmediatePropagation();
	answer(e, dialog, what, close);
}
