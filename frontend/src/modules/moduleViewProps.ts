/**
 * What the layout hands every module view. Kept apart from the layout's view
 * table so that a module never imports the layout that imports it.
 */
export interface ModuleViewProps {
  /** True only while the view's page is the one shown. */
  isPageActive: boolean;
}
