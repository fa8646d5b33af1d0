// An image that could not load is hidden rather than drawn as the broken-image mark; an
// element that is given a new address shows again once that one has loaded.
export function hideBroken(e: Event): void {
	if (e.currentTarget instanceof HTMLElement) e.currentTarget.style.visibility = 'hidden';
}

export function showLoaded(e: Event): void {
	if (e.currentTarget instanceof HTMLElement) e.currentTarget.style.visibility = '';
}
