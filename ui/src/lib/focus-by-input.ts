// Every focus the page moves itself goes through here, so that it shows as the user's last
// input would show it: with its ring after a key, without after a pointer. WebKit marks a
// focus moved by script as keyboard focus only while no click has happened on the page, so
// after any click a menu's arrows, a dialog's Tab trap or the focus coming back after Escape
// left the focused control unmarked; a focus that answers a key therefore says so itself.

export type InputModality = 'keyboard' | 'pointer';

// Keys that only change another key: pressing one alone says nothing about how the user
// works (a Ctrl+click is still a click).
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'Fn', 'CapsLock']);

let last: InputModality | null = null;

// The modality an input event shows; null for events that show none.
export function modalityOf(e: { readonly type: string; readonly key?: string }): InputModality | null {
	if (e.type === 'keydown') return e.key !== undefined && MODIFIER_KEYS.has(e.key) ? null : 'keyboard';
	if (e.type === 'pointerdown') return 'pointer';
	return null;
}

export function noteInput(e: { readonly type: string; readonly key?: string }): void {
	last = modalityOf(e) ?? last;
}

export function lastInput(): InputModality | null {
	return last;
}

// The Tab key, with or without Shift. WebKitGTK names Shift+Tab (the keyboard's back tab)
// "Unidentified" and keeps only its code, so a check of the name alone let Shift+Tab past
// every dialog's trap and open menu.
export function isTabKey(e: { readonly key: string; readonly code?: string }): boolean {
	return e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');
}

// After a key the focus is marked. Otherwise the browser's own rule decides, which after a
// pointer marks only the fields that take typed text, as they were before.
export function focusOptions(options: FocusOptions = {}): FocusOptions {
	return last === 'keyboard' ? { ...options, focusVisible: true } : options;
}

export interface FocusTarget {
	focus(options?: FocusOptions): void;
}

// Focuses a control as the last input would: marked after a key, as the browser's Tab marks
// it; unmarked after a pointer.
export function focusControl(control: FocusTarget | null | undefined, options?: FocusOptions): void {
	control?.focus(focusOptions(options));
}

// A dialog's own frame holds the focus only so that its keys reach it; it is no control, and
// the browser's Tab never lands on it, so it shows no ring after any input.
export function focusFrame(frame: FocusTarget | null | undefined): void {
	frame?.focus({ preventScroll: true, focusVisible: false });
}

// Follows the inputs that reach `target`, before any handler of the page can move the focus
// in answer (capture phase). Returns the function that stops following.
export function watchInputs(target: EventTarget): () => void {
	const note = (e: Event) => noteInput(e as KeyboardEvent);
	const capture = { capture: true };
	target.addEventListener('keydown', note, capture);
	target.addEventListener('pointerdown', note, capture);
	return () => {
		target.removeEventListener('keydown', note, capture);
		target.removeEventListener('pointerdown', note, capture);
	};
}

// Installed when the module is first loaded, which is before any component that moves the
// focus mounts and adds listeners of its own: the window's capture listeners run in the order
// they were added, so this one sees every key first.
if (typeof window !== 'undefined') watchInputs(window);
