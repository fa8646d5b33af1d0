// The root element's skin attribute and motion switch, written from the options.
import type { UiOptions } from './options';

interface RootLike {
	setAttribute(name: string, value: string): void;
	classList: { toggle(token: string, force?: boolean): boolean };
}

export function applySkin(root: RootLike, ui: Pick<UiOptions, 'skin' | 'effects'>): void {
	root.setAttribute('data-skin', ui.skin);
	root.classList.toggle('effects-disabled', !ui.effects);
}
