import { FeatureStub } from "../layout/FeatureStub";

// The Extract tab: the review of what the service extracted, the CRM send and the quote.
export default function ExtractionPanel() {
  return <FeatureStub feature="extraction" />;
}
