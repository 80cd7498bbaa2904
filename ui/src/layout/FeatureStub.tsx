// The place of a feature whose controls are not built yet: an empty element that marks the slot.
export function FeatureStub({ feature }: { feature: string }) {
  return <div className="feature-stub" data-stub={feature} />;
}
