// The keys of a modal dialog: Tab and Shift+Tab stay among its own enabled controls, and
// no key reaches the page behind it. Escape closes it when it has a way to close by key.
const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

export function trapKeys(e: KeyboardEvent, dialog: HTMLElement, onescape: (() => void) | null): void {
	e.stopPropagation();
	if (e.key === 'Escape') {
		e.preventDefault();
		onescape?.();
		return;
	}
	if (e.key !== 'Tab') return;
	const list = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)];
	e.preventDefault();
	if (list.length === 0) return dialog.focus();
	const at = list.indexOf(document.activeElement as HTMLElement);
	const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
	list[next].focus();
}
