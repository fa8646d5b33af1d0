// The sizes of the page's bars as properties on the document's root element, for the
// views that place themselves around them (notices, dialogs, the viewer): the bottom of
// the library bar and the heights of the tray and the status bar, in whole pixels. A
// value is written only when it changed; closing removes them all.
export const ROOT_SIZE_NAMES = ['--library-top', '--tray-height', '--status-height'] as const;
export type RootSizeName = (typeof ROOT_SIZE_NAMES)[number];

export interface StyleTarget {
	setProperty(name: string, value: string): void;
	removeProperty(name: string): unknown;
}

interface Measured {
	getBoundingClientRect(): { bottom: number; height: number };
}

// The three figures of the page's elements; an element not drawn has none.
export function measureRootSizes(bar: Measured | undefined, tray: Measured | undefined, status: Measured | undefined): Record<RootSizeName, number | undefined> {
	return {
		'--library-top': bar?.getBoundingClientRect().bottom,
		'--tray-height': tray?.getBoundingClientRect().height,
		'--status-height': status?.getBoundingClientRect().height
	};
}

export class RootSizes {
	readonly #written = new Map<string, string>();

	constructor(private readonly style: () => StyleTarget) {}

	write(sizes: Partial<Record<RootSizeName, number | undefined>>): void {
		for (const name of ROOT_SIZE_NAMES) {
			const px = sizes[name];
			if (px === undefined) continue;
			const value = `${Math.ceil(px)}px`;
			if (this.#written.get(name) === value) continue;
			this.#written.set(name, value);
			this.style().setProperty(name, value);
		}
	}

	clear(): void {
		for (const name of this.#written.keys()) this.style().removeProperty(name);
	}
}
